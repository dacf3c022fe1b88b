#!/usr/bin/env python3
"""The peer of plenko-ilvo-bench: the same Ilvo forward in PyTorch on the CPU, in 32-bit floats
over the same (half-rounded) weights, timed per file over the same generated descriptions.
Rows and tokens come from the NumPy reference (Plenko/tests/ref/ilvo_ref.py); tokenising is
outside the timed part.

  torch_peer.py --model DIR [--files N] [--threads N]
"""
import argparse
import math
import os
import resource
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../Plenko/tests/ref"))
import ilvo_ref  # noqa: E402

NAMES = ["IMG_2041.HEIC", "node_modules", "Invoice 2023-04.pdf", "Screen Recording.mov", "installer.dmg",
         "thesis_final_v3.docx", "DSC01234.ARW", "backup.tar.zst"]
FOLDERS = ["Pictures/2019 Lisbon", "Projects/web/app", "Documents/Taxes", "Desktop", "Downloads",
           "Documents/University/Thesis", "Pictures/Raw/2021", "Backups/old"]
FACTS = ["3 people", "2.1 GB · not opened in 400 days", "downloaded from the web", "opened yesterday",
         "1.2 GB · a disk image", "edited 12 times", "24 MB · camera raw", "an archive of 4,210 files"]


def descriptions(n):
    out = []
    for i in range(n):
        d = NAMES[i % 8] + " · " + FOLDERS[(i // 8) % 8] + " · " + FACTS[(i // 3) % 8]
        for k in range(i % 5):
            d += " · " + FACTS[(i + k) % 8]
        out.append(d)
    return out


class TorchIlvo:
    def __init__(self, ref):
        self.ref = ref
        self.w = {k: torch.from_numpy(v) for k, v in ref.w.items()}

    def lin(self, x, p):
        return F.linear(x, self.w[p + ".weight"], self.w.get(p + ".bias"))

    def ln(self, x, p, eps):
        return F.layer_norm(x, x.shape[-1:], self.w[p + ".weight"], self.w.get(p + ".bias"), eps)

    @staticmethod
    def rope(x, base):
        D, L = x.shape[-1], x.shape[-2]
        inv = base ** (-torch.arange(0, D // 2, dtype=torch.float64) * 2.0 / D)
        ang = torch.arange(L, dtype=torch.float64)[:, None] * inv[None, :]
        c, s = ang.cos().float(), ang.sin().float()
        a, b = x[..., : D // 2], x[..., D // 2 :]
        return torch.cat([a * c - b * s, a * s + b * c], -1)

    def attend(self, x, qkv, out, H, mask, base):
        B, L, h = x.shape
        D = h // H
        q, k, v = self.lin(x, qkv).view(B, L, 3, H, D).unbind(2)
        q, k, v = (t.transpose(1, 2) for t in (q, k, v))
        if base is not None:
            q, k = self.rope(q, base), self.rope(k, base)
        add = torch.zeros(mask.shape, dtype=torch.float32).masked_fill(~mask, -10000.0)
        o = F.scaled_dot_product_attention(q, k, v, attn_mask=add) if hasattr(F, "scaled_dot_product_attention") else \
            torch.softmax(q @ k.transpose(-1, -2) / math.sqrt(D) + add, -1) @ v
        return self.lin(o.transpose(1, 2).reshape(B, L, h), out)

    def forward(self, ids, att, mpos, mmask, qtype):
        e, a, eps = self.ref.enc, self.ref.agent, self.ref.enc["eps"]
        B, L = ids.shape
        x = self.ln(F.embedding(ids, self.w["encoder.embeddings.tok_embeddings.weight"]), "encoder.embeddings.norm", eps)
        valid = att > 0
        full = valid[:, None, None, :]
        i = torch.arange(L)
        window = ((i[:, None] - i[None, :]).abs() <= e["local"] // 2)[None, None]
        sliding = (window | ~valid[:, None, :, None]) & full
        for n in range(e["layers"]):
            p = "encoder.layers.%d." % n
            t = e["types"][n]
            hin = x if n == 0 else self.ln(x, p + "attn_norm", eps)
            x = x + self.attend(hin, p + "attn.Wqkv", p + "attn.Wo", e["heads"],
                                full if t == "full_attention" else sliding, e["rope"][t])
            y = self.lin(self.ln(x, p + "mlp_norm", eps), p + "mlp.Wi")
            u, g = y.chunk(2, -1)
            x = x + self.lin(F.gelu(u) * g, p + "mlp.Wo")
        x = self.ln(x, "encoder.final_norm", eps)
        h = e["hidden"]
        x = x + self.w["type_emb.weight"][qtype][:, None, :]
        hh = 1 if h < 64 else h // 64
        for j in range(a["head_layers"]):
            p = "head.layers.%d." % j
            x = x + self.attend(self.ln(x, p + "norm1", 1e-5), p + "self_attn.in_proj", p + "self_attn.out_proj", hh,
                                full, None)
            x = x + self.lin(F.relu(self.lin(self.ln(x, p + "norm2", 1e-5), p + "linear1")), p + "linear2")
        K = mpos.shape[1]
        flat = (torch.arange(B)[:, None] * L + mpos.clamp(min=0)).reshape(-1)
        v = x.reshape(B * L, h)[flat].view(B, K, h)
        s = self.lin(F.gelu(self.lin(self.ln(v, "scorer.layers.0", 1e-5), "scorer.layers.1")), "scorer.layers.3")[..., 0]
        s = s.masked_fill(mmask <= 0, -10000.0)
        pr = torch.softmax(s, -1)
        nn = (mmask > 0).sum(-1).clamp(min=2).float()
        ent = -(pr * pr.clamp(min=1e-9).log()).sum(-1) / nn.log()
        ps = pr.sort(-1).values
        feats = torch.stack([ps[:, -1], ps[:, -1] - ps[:, -2], ent, nn / 255.0], -1)
        act = torch.cat([x[:, 0, :], feats], -1)
        return s, self.lin(F.gelu(self.lin(act, "act_head.layers.0")), "act_head.layers.2")


def batch(ref, text):
    state = ref.ids(text.replace(ref.mask, " "))
    rows = [ref.row(q, state) for q in ilvo_ref.QUESTIONS]
    L = max(len(r[0]) for r in rows)
    K = max(2, max(len(r[1]) for r in rows))
    ids = torch.full((4, L), ref.pad, dtype=torch.long)
    att = torch.zeros((4, L), dtype=torch.long)
    mpos = torch.zeros((4, K), dtype=torch.long)
    mmask = torch.zeros((4, K), dtype=torch.long)
    for r, (row, markers) in enumerate(rows):
        ids[r, : len(row)] = torch.tensor(row)
        att[r, : len(row)] = 1
        mpos[r, : len(markers)] = torch.tensor(markers, dtype=torch.long)
        mmask[r, : len(markers)] = 1
    return ids, att, mpos, mmask, torch.tensor([q[2] for q in ilvo_ref.QUESTIONS])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True)
    ap.add_argument("--files", type=int, default=200)
    ap.add_argument("--threads", type=int, default=os.cpu_count())
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    t0 = time.perf_counter()
    model = TorchIlvo(ilvo_ref.Model(args.model, np.float32))
    load_ms = (time.perf_counter() - t0) * 1000
    inputs = [batch(model.ref, d) for d in descriptions(args.files)]
    ms, tokens = [], 0
    start = time.perf_counter()
    with torch.inference_mode():
        for b in inputs:
            s = time.perf_counter()
            model.forward(*b)
            ms.append((time.perf_counter() - s) * 1000)
            tokens += b[0].numel()
    total = time.perf_counter() - start
    ms.sort()
    pick = lambda p: ms[int(p * (len(ms) - 1) + 0.5)]
    print("threads %d, files %d" % (args.threads, args.files))
    print("load ms %.1f" % load_ms)
    print("per file ms p50 %.2f p95 %.2f" % (pick(0.5), pick(0.95)))
    print("files/s %.2f" % (args.files / total))
    print("tokens per forward %.1f" % (tokens / args.files))
    print("peak RSS MB %.1f" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))


if __name__ == "__main__":
    main()
