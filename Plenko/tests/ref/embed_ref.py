#!/usr/bin/env python3
"""An independent NumPy reading of an embedding model folder: its weights (affine quantised layers
unpacked and dequantised here), the text network in float64 from the configuration, mean pooling
and the final cut and normalisation.
Token ids come from plenko-embed --tokens (the tokenizer is not re-implemented here).

  embed_ref.py MODEL_DIR [--dim N] [--embed PLENKO_EMBED] [--batch] [--image PATH]... [--soft-tokens N] TEXT...
  embed_ref.py MODEL_DIR --golden OUT [--image PATH]... TEXT...

prints one vector per text, then per picture, like plenko-embed. With --batch all texts run as
one padded batch. Pictures run the vision tower on the pixels plenko-embed --dump-pixels prepares.
--golden writes the full-width vectors as a golden file instead.
"""
import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import safetensors_np  # noqa: E402


def unpack(words, bits):
    """[rows, n] 32-bit words to [rows, n * 32 / bits] integers: value j of a row is bits
    j*bits ... j*bits + bits - 1 of the row's little-endian bit stream."""
    rows = words.shape[0]
    stream = np.unpackbits(words.astype("<u4").view(np.uint8).reshape(rows, -1), axis=1, bitorder="little")
    stream = stream.reshape(rows, -1, bits).astype(np.int64)
    return (stream << np.arange(bits, dtype=np.int64)).sum(axis=2)


def dequantise(w, scales, biases, group):
    bits = w.shape[1] * 32 // (group * scales.shape[1])
    q = unpack(w, bits).astype(np.float64)
    s = np.repeat(scales.astype(np.float64), group, axis=1)
    b = np.repeat(biases.astype(np.float64), group, axis=1)
    return s * q + b


def load(folder, dtype=np.float64):
    """The configuration and the weights as arrays of `dtype` (the text network's without their
    "language_model." prefix, the vision tower's by full name), quantised layers
    dequantised (8192 rows at a time, so a large table never exists in float64 whole)."""
    with open(os.path.join(folder, "config.json")) as f:
        cfg = json.load(f)
    group = int((cfg.get("quantization") or {}).get("group_size", 64))
    stored = {}
    for file in ("model.safetensors", "model.vision.safetensors"):
        if not os.path.exists(os.path.join(folder, file)):
            continue
        for name, a in safetensors_np.read(os.path.join(folder, file)).items():
            if name.startswith("model."):
                name = name[len("model.") :]
            if name.startswith("language_model."):
                stored[name[len("language_model.") :]] = a
            elif name.startswith("vision_tower.") or name.startswith("embed_vision."):
                stored[name] = a
    weights = {}
    for name, a in stored.items():
        if name.endswith(".scales") or name.endswith(".biases"):
            continue
        layer = name[: -len(".weight")] if name.endswith(".weight") else None
        if layer and layer + ".scales" in stored:
            s, b = stored[layer + ".scales"], stored[layer + ".biases"]
            weights[name] = np.concatenate([dequantise(a[r : r + 8192], s[r : r + 8192], b[r : r + 8192],
                                                       group).astype(dtype) for r in range(0, a.shape[0], 8192)])
        else:
            weights[name] = a.astype(dtype)
    return cfg, weights


def text_layout(t):
    n = int(t["num_hidden_layers"])
    types = t.get("layer_types")
    if not (isinstance(types, list) and all(isinstance(x, str) for x in types)):
        types = ["full_attention" if (i + 1) % 6 == 0 else "sliding_attention" for i in range(n)]
    types = list(types)
    types[-1] = "full_attention"
    per = t.get("per_layer_config")
    dims, kvs = [], []
    for i in range(n):
        entry = None
        if isinstance(per, dict):
            entry = per.get("%02d" % i, per.get(str(i)))
        if isinstance(entry, dict):
            dims.append(int(entry.get("head_dim", t["head_dim"])))
            kvs.append(int(entry.get("num_key_value_heads", t["num_key_value_heads"])))
        elif "per_layer_config" not in t and types[i] == "full_attention":
            dims.append(512)
            kvs.append(1)
        else:
            dims.append(int(t["head_dim"]))
            kvs.append(int(t["num_key_value_heads"]))
    theta = {"full_attention": 1000000.0, "sliding_attention": 10000.0}
    for k, v in (t.get("rope_parameters") or {}).items():
        if isinstance(v, dict) and isinstance(v.get("rope_theta"), (int, float)):
            theta[k] = float(v["rope_theta"])
    return types, dims, kvs, theta


def rms(x, w, eps):
    y = x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps)
    return y if w is None else y * w


def gelu_tanh(x):
    return 0.5 * x * (1.0 + np.tanh(np.sqrt(2.0 / np.pi) * (x + 0.044715 * x**3)))


def rope(x, base):
    # x [B, L, heads, D]; the two halves of each vector turn together.
    L, D = x.shape[1], x.shape[3]
    half = D // 2
    inv = base ** (-np.arange(half, dtype=np.float64) * 2.0 / D)
    ang = np.arange(L, dtype=np.float64)[:, None] * inv[None, :]
    c, s = np.cos(ang)[None, :, None, :], np.sin(ang)[None, :, None, :]
    a, b = x[..., :half], x[..., half:]
    return np.concatenate([a * c - b * s, b * c + a * s], axis=-1)


def forward(cfg, w, ids, mask, features=None):
    t = cfg["text_config"]
    eps = float(t.get("rms_norm_eps", 1e-6))
    window = int(t.get("sliding_window", 512))
    pad = int(t.get("pad_token_id", 0))
    W, H, N, P = int(t["hidden_size"]), int(t["num_attention_heads"]), int(t["num_hidden_layers"]), int(
        t["hidden_size_per_layer_input"])
    types, dims, kvs, theta = text_layout(t)
    ids = np.array(ids)
    mask = np.array(mask)
    B, L = ids.shape
    soft = (ids == cfg.get("image_token_id", 258880)) | (ids == cfg.get("audio_token_id", 258881))
    h = w["embed_tokens.weight"][np.where(soft, pad, ids)] * np.sqrt(W)
    if features is not None:
        # The k-th image placeholder in row-major order takes soft token k.
        at = np.argwhere(ids == cfg.get("image_token_id", 258880))
        assert len(at) == len(features), "placeholders and soft tokens differ"
        h[at[:, 0], at[:, 1]] = features
    full = (mask > 0)[:, None, None, :]
    if window < L:
        pos = np.arange(L)
        sliding = full & (np.abs(pos[:, None] - pos[None, :]) <= window)[None, None]
    else:
        sliding = full
    per = (h @ w["ple.per_layer_model_projection.weight"].T) / np.sqrt(W)
    per = rms(per.reshape(B, L, N, P), w["ple.per_layer_projection_norm.weight"], eps)
    for i in range(N):
        p = "layers.%d." % i
        D, K = dims[i], kvs[i]
        x = rms(h, w[p + "input_layernorm.weight"], eps)
        q = rms((x @ w[p + "self_attn.q_proj.weight"].T).reshape(B, L, H, D), w[p + "self_attn.q_norm.weight"], eps)
        k = rms((x @ w[p + "self_attn.k_proj.weight"].T).reshape(B, L, K, D), w[p + "self_attn.k_norm.weight"], eps)
        v = rms((x @ w[p + "self_attn.v_proj.weight"].T).reshape(B, L, K, D), None, eps)
        base = theta.get(types[i], 10000.0)
        q, k = rope(q, base), rope(k, base)
        q, k, v = q.transpose(0, 2, 1, 3), k.transpose(0, 2, 1, 3), v.transpose(0, 2, 1, 3)
        k = np.repeat(k, H // K, axis=1)
        v = np.repeat(v, H // K, axis=1)
        scores = q @ k.transpose(0, 1, 3, 2)
        keep = sliding if types[i] == "sliding_attention" else full
        scores = np.where(keep, scores, -np.inf)
        scores = scores - scores.max(axis=-1, keepdims=True)
        e = np.exp(scores)
        att = (e / e.sum(axis=-1, keepdims=True)) @ v
        att = att.transpose(0, 2, 1, 3).reshape(B, L, H * D) @ w[p + "self_attn.o_proj.weight"].T
        h = h + rms(att, w[p + "post_attention_layernorm.weight"], eps)
        x = rms(h, w[p + "pre_feedforward_layernorm.weight"], eps)
        f = gelu_tanh(x @ w[p + "mlp.gate_proj.weight"].T) * (x @ w[p + "mlp.up_proj.weight"].T)
        h = h + rms(f @ w[p + "mlp.down_proj.weight"].T, w[p + "post_feedforward_layernorm.weight"], eps)
        g = gelu_tanh(h @ w[p + "ple_block.per_layer_input_gate.weight"].T) * per[:, :, i]
        h = h + rms(g @ w[p + "ple_block.per_layer_projection.weight"].T, w[p + "ple_block.post_per_layer_input_norm.weight"], eps)
        h = h * w[p + "layer_scalar"].reshape(())
    out = rms(h, w["norm.weight"], eps) @ w["embedding_projection.weight"].T
    m = mask[:, :, None].astype(np.float64)
    return (out * m).sum(axis=1) / np.maximum(m.sum(axis=1), 1e-9)


def finish(pooled, dim):
    v = pooled[:, :dim]
    return v / np.maximum(np.linalg.norm(v, axis=1, keepdims=True), 1e-12)


def vision_config(cfg):
    v = cfg["vision_config"]
    theta = (v.get("rope_parameters") or {}).get("rope_theta", 100.0)
    return {"W": int(v["hidden_size"]), "H": int(v["num_attention_heads"]), "D": int(v["head_dim"]),
            "N": int(v["num_hidden_layers"]), "p": int(v["patch_size"]), "k": int(v["pooling_kernel_size"]),
            "P": int(v["position_embedding_size"]), "eps": float(v.get("rms_norm_eps", 1e-6)),
            "theta": float(theta if isinstance(theta, (int, float)) else 100.0),
            "clipped": bool(v.get("use_clipped_linears", False))}


def vision_tower(cfg, w, rgb, grid_h, grid_w):
    """One picture's soft tokens in the text width, from its prepared pixels (rows of r, g, b in
    0 ... 1): patches, position tables, the two-axis rotary embedding, the encoder, k x k pooling
    and the multimodal embedder."""
    c = vision_config(cfg)
    W, H, D, p, k = c["W"], c["H"], c["D"], c["p"], c["k"]
    n = grid_h * grid_w
    img = np.asarray(rgb, dtype=np.float64).reshape(grid_h * p, grid_w * p, 3)
    patches = img.reshape(grid_h, p, grid_w, p, 3).transpose(0, 2, 1, 3, 4).reshape(n, p * p * 3)
    t = "vision_tower."

    def lin(x, name):
        y = x
        if c["clipped"]:
            y = np.clip(y, w[name + ".input_min"], w[name + ".input_max"])
        y = y @ w[name + ".linear.weight"].T
        if c["clipped"]:
            y = np.clip(y, w[name + ".output_min"], w[name + ".output_max"])
        return y

    h = ((patches - 0.5) * 2.0) @ w[t + "patch_embedder.input_proj.weight"].T
    cols, rows = np.arange(n) % grid_w, np.arange(n) // grid_w
    table = w[t + "patch_embedder.position_embedding_table"]
    h = h + table[0][cols] + table[1][rows]
    q4 = D // 4
    f = 1.0 / c["theta"] ** (2.0 * np.arange(q4) / (D // 2))
    ang = np.concatenate([np.tile(cols[:, None] * f, 2), np.tile(rows[:, None] * f, 2)], axis=1)  # [n, D]
    cos, sin = np.cos(ang)[:, None, :], np.sin(ang)[:, None, :]

    def turn(x):  # [n, H, D]
        y = [x[..., j * q4 : (j + 1) * q4] for j in range(4)]
        r = np.concatenate([-y[1], y[0], -y[3], y[2]], axis=-1)
        return x * cos + r * sin

    for i in range(c["N"]):
        l = t + "encoder.layers.%d." % i
        x = rms(h, w[l + "input_layernorm.weight"], c["eps"])
        q = turn(rms(lin(x, l + "self_attn.q_proj").reshape(n, H, D), w[l + "self_attn.q_norm.weight"], c["eps"]))
        kk = turn(rms(lin(x, l + "self_attn.k_proj").reshape(n, H, D), w[l + "self_attn.k_norm.weight"], c["eps"]))
        v = rms(lin(x, l + "self_attn.v_proj").reshape(n, H, D), None, c["eps"])
        scores = np.einsum("qhd,khd->hqk", q, kk)
        e = np.exp(scores - scores.max(axis=-1, keepdims=True))
        att = np.einsum("hqk,khd->qhd", e / e.sum(axis=-1, keepdims=True), v).reshape(n, H * D)
        h = h + rms(lin(att, l + "self_attn.o_proj"), w[l + "post_attention_layernorm.weight"], c["eps"])
        x = rms(h, w[l + "pre_feedforward_layernorm.weight"], c["eps"])
        g = gelu_tanh(lin(x, l + "mlp.gate_proj")) * lin(x, l + "mlp.up_proj")
        h = h + rms(lin(g, l + "mlp.down_proj"), w[l + "post_feedforward_layernorm.weight"], c["eps"])
    pooled = h.reshape(grid_h // k, k, grid_w // k, k, W).mean(axis=(1, 3)).reshape(-1, W) * np.sqrt(W)
    return rms(pooled, None, c["eps"]) @ w["embed_vision.embedding_projection.weight"].T


def image_vectors(folder, images, dim=None, embed_tool=None, soft_tokens=None):
    """Vectors of pictures, each run alone, from the pixels plenko-embed prepares for them."""
    cfg, w = load(folder)
    t = cfg["text_config"]
    dim = dim or int(t["embedding_dim"])
    tool = embed_tool or os.path.join(HERE, "../../../build/tools/plenko-embed")
    out = []
    for path in images:
        dump = path + ".pixels.json"
        extra = ["--soft-tokens", str(soft_tokens)] if soft_tokens else []
        subprocess.run([tool, "--model", folder, "--image", path, "--dump-pixels", dump, *extra], check=True,
                       capture_output=True)
        with open(dump) as f:
            px = json.load(f)
        os.remove(dump)
        feats = vision_tower(cfg, w, px["rgb"], px["gridH"], px["gridW"])
        n = len(feats)
        ids = [[int(t.get("bos_token_id", 2)), int(cfg["boi_token_id"])] + [int(cfg["image_token_id"])] * n +
               [int(cfg["eoi_token_id"]), int(t.get("eos_token_id", 1))]]
        out.extend(finish(forward(cfg, w, ids, [[1] * (n + 4)], feats), dim))
    return np.array(out)


def token_ids(embed_tool, folder, texts):
    out = subprocess.run([embed_tool, "--model", folder, "--tokens", *texts], check=True, capture_output=True,
                         text=True).stdout
    return [[int(x) for x in line.split()] for line in out.splitlines()]


def embed(folder, texts, dim=None, embed_tool=None, batch=False):
    cfg, w = load(folder)
    pad = int(cfg["text_config"].get("pad_token_id", 0))
    dim = dim or int(cfg["text_config"]["embedding_dim"])
    seqs = token_ids(embed_tool or os.path.join(HERE, "../../../build/tools/plenko-embed"), folder, texts)
    groups = [seqs] if batch else [[s] for s in seqs]
    vecs = []
    for g in groups:
        L = max(len(s) for s in g)
        ids = [s + [pad] * (L - len(s)) for s in g]
        mask = [[1] * len(s) + [0] * (L - len(s)) for s in g]
        vecs.extend(finish(forward(cfg, w, ids, mask), dim))
    return np.array(vecs)


def main(argv):
    dim, tool, batch, texts, images, golden, soft = None, None, False, [], [], None, None
    folder = argv[0]
    i = 1
    while i < len(argv):
        if argv[i] in ("--dim", "--embed", "--image", "--golden", "--soft-tokens"):
            key, value = argv[i], argv[i + 1]
            if key == "--dim":
                dim = int(value)
            elif key == "--embed":
                tool = value
            elif key == "--image":
                images.append(value)
            elif key == "--soft-tokens":
                soft = int(value)
            else:
                golden = value
            i += 2
        elif argv[i] == "--batch":
            batch = True
            i += 1
        else:
            texts.append(argv[i])
            i += 1
    if golden:
        # The full-width vectors of the texts and the pictures (at 280 soft tokens) as a golden file.
        tv = embed(folder, texts, None, tool) if texts else []
        iv = image_vectors(folder, images, None, tool, 280) if images else []
        doc = {"texts": [{"input": t, "vec768": [float(x) for x in v]} for t, v in zip(texts, tv)],
               "images": [{"path": p, "vec768": [float(x) for x in v]} for p, v in zip(images, iv)]}
        with open(golden, "w") as f:
            json.dump(doc, f)
        return
    vectors = list(embed(folder, texts, dim, tool, batch)) if texts else []
    if images:
        vectors += list(image_vectors(folder, images, dim, tool, soft))
    for v in vectors:
        print(" ".join("%.9g" % x for x in v))


if __name__ == "__main__":
    main(sys.argv[1:])
