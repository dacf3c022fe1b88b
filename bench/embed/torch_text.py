#!/usr/bin/env python3
"""The benchmark's peer: the text network of an embedding model folder in PyTorch on the CPU, in
float32 from the same weights (quantised layers dequantised once at load), fed the token ids
plenko-embed-bench wrote, in the same calls of 64 documents, sorted and batched the same way.
Prints "key value" lines like plenko-embed-bench; with --vectors it checks each pooled, normalised
vector against ours (cosine >= 0.9999).

  torch_text.py MODEL_DIR --ids FILE [--threads N] [--vectors FILE]
"""
import os
import resource
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../Plenko/tests/ref"))
import embed_ref  # noqa: E402


def load(folder):
    cfg, w = embed_ref.load(folder, np.float32)
    return cfg, {name: torch.from_numpy(a) for name, a in w.items()}


def rms(x, w, eps):
    y = x * torch.rsqrt(x.pow(2).mean(-1, keepdim=True) + eps)
    return y if w is None else y * w


def gelu_tanh(x):
    return torch.nn.functional.gelu(x, approximate="tanh")


def rope(x, base):
    # x [B, heads, L, D]: the two halves of each head vector turn together.
    L, D = x.shape[2], x.shape[3]
    half = D // 2
    inv = base ** (-torch.arange(half, dtype=torch.float64) * 2.0 / D)
    ang = torch.arange(L, dtype=torch.float64)[:, None] * inv[None, :]
    c, s = torch.cos(ang).float(), torch.sin(ang).float()
    a, b = x[..., :half], x[..., half:]
    return torch.cat([a * c - b * s, b * c + a * s], dim=-1)


class Text:
    def __init__(self, cfg, w):
        t = cfg["text_config"]
        self.cfg, self.w = cfg, w
        self.eps = float(t.get("rms_norm_eps", 1e-6))
        self.window = int(t.get("sliding_window", 512))
        self.W, self.H = int(t["hidden_size"]), int(t["num_attention_heads"])
        self.N, self.P = int(t["num_hidden_layers"]), int(t["hidden_size_per_layer_input"])
        self.types, self.dims, self.kvs, self.theta = embed_ref.text_layout(t)

    def forward(self, ids, mask):
        w, eps, W, H, N, P = self.w, self.eps, self.W, self.H, self.N, self.P
        B, L = ids.shape
        h = w["embed_tokens.weight"][ids] * torch.tensor(float(W)).sqrt()
        real = mask > 0
        full = torch.where(real[:, None, None, :], 0.0, float("-inf"))
        pos = torch.arange(L)
        near = (pos[:, None] - pos[None, :]).abs() <= self.window
        sliding = torch.where(real[:, None, None, :] & near[None, None], 0.0, float("-inf"))
        per = (h @ w["ple.per_layer_model_projection.weight"].T) / float(W) ** 0.5
        per = rms(per.reshape(B, L, N, P), w["ple.per_layer_projection_norm.weight"], eps)
        for i in range(N):
            p = "layers.%d." % i
            D, K = self.dims[i], self.kvs[i]
            x = rms(h, w[p + "input_layernorm.weight"], eps)
            q = rms((x @ w[p + "self_attn.q_proj.weight"].T).reshape(B, L, H, D), w[p + "self_attn.q_norm.weight"], eps)
            k = rms((x @ w[p + "self_attn.k_proj.weight"].T).reshape(B, L, K, D), w[p + "self_attn.k_norm.weight"], eps)
            v = rms((x @ w[p + "self_attn.v_proj.weight"].T).reshape(B, L, K, D), None, eps)
            base = self.theta.get(self.types[i], 10000.0)
            q, k, v = rope(q.transpose(1, 2), base), rope(k.transpose(1, 2), base), v.transpose(1, 2)
            k = k.repeat_interleave(H // K, dim=1)
            v = v.repeat_interleave(H // K, dim=1)
            keep = sliding if self.types[i] == "sliding_attention" and self.window < L else full
            att = torch.softmax(q @ k.transpose(2, 3) + keep, dim=-1) @ v
            att = att.transpose(1, 2).reshape(B, L, H * D) @ w[p + "self_attn.o_proj.weight"].T
            h = h + rms(att, w[p + "post_attention_layernorm.weight"], eps)
            x = rms(h, w[p + "pre_feedforward_layernorm.weight"], eps)
            f = gelu_tanh(x @ w[p + "mlp.gate_proj.weight"].T) * (x @ w[p + "mlp.up_proj.weight"].T)
            h = h + rms(f @ w[p + "mlp.down_proj.weight"].T, w[p + "post_feedforward_layernorm.weight"], eps)
            g = gelu_tanh(h @ w[p + "ple_block.per_layer_input_gate.weight"].T) * per[:, :, i]
            g = g @ w[p + "ple_block.per_layer_projection.weight"].T
            h = h + rms(g, w[p + "ple_block.post_per_layer_input_norm.weight"], eps)
            h = h * w[p + "layer_scalar"].reshape(())
        out = rms(h, w["norm.weight"], eps) @ w["embedding_projection.weight"].T
        m = mask[:, :, None].float()
        return (out * m).sum(1) / m.sum(1).clamp(min=1e-9)


def batch_sizes(lengths):
    sizes, g = [], 0
    while g < len(lengths):
        L, R = lengths[g], len(lengths) - g
        m = min(32, R) if L <= 256 else max(1, min(R, 8192 // L))
        sizes.append(m)
        g += m
    return sizes


def embed_call(model, seqs, pad):
    order = sorted(range(len(seqs)), key=lambda i: -len(seqs[i]))
    out = [None] * len(seqs)
    g = 0
    for m in batch_sizes([len(seqs[i]) for i in order]):
        rows = [seqs[i] for i in order[g:g + m]]
        L = len(rows[0])
        ids = torch.tensor([r + [pad] * (L - len(r)) for r in rows])
        mask = torch.tensor([[1] * len(r) + [0] * (L - len(r)) for r in rows])
        pooled = model.forward(ids, mask)
        pooled = pooled / pooled.norm(dim=1, keepdim=True).clamp(min=1e-12)
        for k, i in enumerate(order[g:g + m]):
            out[i] = pooled[k]
        g += m
    return out


def main(argv):
    folder, ids_path, vectors_path, threads = argv[0], None, None, 0
    i = 1
    while i < len(argv):
        if argv[i] == "--ids":
            ids_path = argv[i + 1]
        elif argv[i] == "--threads":
            threads = int(argv[i + 1])
        elif argv[i] == "--vectors":
            vectors_path = argv[i + 1]
        else:
            raise SystemExit(__doc__)
        i += 2
    if threads > 0:
        torch.set_num_threads(threads)
    t = time.perf_counter()
    cfg, w = load(folder)
    print("load_s %.3f" % (time.perf_counter() - t))
    model = Text(cfg, w)
    pad = int(cfg["text_config"].get("pad_token_id", 0))
    with open(ids_path) as f:
        seqs = [[int(x) for x in line.split()] for line in f if line.strip()]
    tokens = sum(len(s) for s in seqs)
    vectors = []
    with torch.inference_mode():
        embed_call(model, seqs[:8], pad)
        t = time.perf_counter()
        for g in range(0, len(seqs), 64):
            vectors.extend(embed_call(model, seqs[g:g + 64], pad))
        secs = time.perf_counter() - t
    print("embed_s %.3f\ntokens_per_s %.0f\ndocs_per_s %.1f" % (secs, tokens / secs, len(seqs) / secs))
    print("peak_rss_mb %.1f" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))
    if vectors_path:
        ours = np.loadtxt(vectors_path, ndmin=2)
        theirs = torch.stack(vectors).double().numpy()
        cos = (ours * theirs).sum(1) / (np.linalg.norm(ours, axis=1) * np.linalg.norm(theirs, axis=1))
        print("min_cosine %.7f" % cos.min())
        if len(ours) != len(theirs) or cos.min() < 0.9999:
            print("vectors differ from ours")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
