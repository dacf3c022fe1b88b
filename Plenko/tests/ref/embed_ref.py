#!/usr/bin/env python3
"""An independent NumPy reading of an embedding model folder: its weights (affine quantised layers
unpacked and dequantised here), the text network in float64 from the configuration, mean pooling
and the final cut and normalisation.
Token ids come from plenko-embed --tokens (the tokenizer is not re-implemented here).

  embed_ref.py MODEL_DIR [--dim N] [--embed PLENKO_EMBED] [--batch] [--image PATH]... [--soft-tokens N]
               [--audio PATH]... TEXT...
  embed_ref.py MODEL_DIR --golden OUT [--image PATH]... TEXT...

prints one vector per text, then per picture, then per sound file, like plenko-embed. With --batch
all texts run as one padded batch. Pictures run the vision tower on the pixels plenko-embed
--dump-pixels prepares; sound files run the audio tower on the log-mel frames plenko-embed
--dump-mel computes, after checking them against this reading's own log-mel of its samples.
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
    for file in ("model.safetensors", "model.vision.safetensors", "model.audio.safetensors"):
        if not os.path.exists(os.path.join(folder, file)):
            continue
        for name, a in safetensors_np.read(os.path.join(folder, file)).items():
            if name.startswith("model."):
                name = name[len("model.") :]
            if name.startswith("language_model."):
                stored[name[len("language_model.") :]] = a
            elif name.split(".")[0] in ("vision_tower", "embed_vision", "audio_tower", "embed_audio"):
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


def forward(cfg, w, ids, mask, features=None, placeholder=None):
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
        # The k-th placeholder in row-major order takes soft token k.
        at = np.argwhere(ids == (placeholder if placeholder is not None else cfg.get("image_token_id", 258880)))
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


def dumped(tool, folder, args, switch, dump):
    """What plenko-embed writes with `switch` DUMP for the folder and `args`."""
    subprocess.run([tool, "--model", folder, *args, switch, dump], check=True, capture_output=True)
    with open(dump) as f:
        d = json.load(f)
    os.remove(dump)
    return d


def soft_vector(cfg, w, feats, open_id, placeholder, close_id, dim):
    """The vector of soft tokens read in place of placeholders between two markers."""
    t = cfg["text_config"]
    n = len(feats)
    ids = [[int(t.get("bos_token_id", 2)), int(open_id)] + [int(placeholder)] * n +
           [int(close_id), int(t.get("eos_token_id", 1))]]
    return finish(forward(cfg, w, ids, [[1] * (n + 4)], feats, int(placeholder)), dim)


def image_vectors(folder, images, dim=None, embed_tool=None, soft_tokens=None):
    """Vectors of pictures, each run alone, from the pixels plenko-embed prepares for them."""
    cfg, w = load(folder)
    t = cfg["text_config"]
    dim = dim or int(t["embedding_dim"])
    tool = embed_tool or os.path.join(HERE, "../../../build/tools/plenko-embed")
    out = []
    for path in images:
        extra = ["--soft-tokens", str(soft_tokens)] if soft_tokens else []
        px = dumped(tool, folder, ["--image", path, *extra], "--dump-pixels", path + ".pixels.json")
        feats = vision_tower(cfg, w, px["rgb"], px["gridH"], px["gridW"])
        out.extend(soft_vector(cfg, w, feats, cfg["boi_token_id"], cfg["image_token_id"], cfg["eoi_token_id"], dim))
    return np.array(out)


def mel_filters():
    """The [257, 128] triangular mel filter bank over the bins of a 512-point FFT at 16 kHz."""
    mels = np.arange(130) * 2840.023046708319 / 129
    hz = 700.0 * (10.0 ** (mels / 2595.0) - 1.0)
    bins = np.arange(257) * 8000.0 / 256
    up = (bins[:, None] - hz[None, :-2]) / (hz[1:-1] - hz[:-2])[None, :]
    down = (hz[None, 2:] - bins[:, None]) / (hz[2:] - hz[1:-1])[None, :]
    return np.maximum(np.minimum(up, down), 0.0)


def log_mel(samples):
    """Log-mel frames [F, 128] and their flags from 16 kHz samples (at most 30 s)."""
    x = np.asarray(samples, dtype=np.float64)[:480000]
    n = len(x)
    L = -(-n // 128) * 128
    assert L >= 161, "too short"
    padded = np.zeros(L + 160)
    padded[160 : 160 + n] = x
    F = (L - 161) // 160 + 1
    # The window and its product with the samples in single precision, as the front end defines
    # them (the transform's leakage magnifies their rounding in the quiet bands).
    j = np.arange(320, dtype=np.float32)
    angle = np.float32(2 * np.pi) * j / np.float32(320)
    window = np.float32(0.5) - np.float32(0.5) * np.cos(angle.astype(np.float64)).astype(np.float32)
    frames = np.stack([padded[160 * i : 160 * i + 320] for i in range(F)]).astype(np.float32) * window
    frames = frames.astype(np.float64)
    mag = np.abs(np.fft.rfft(frames, n=512, axis=-1))
    valid = 160 * np.arange(F) + 160 < n
    mel = np.log(mag @ mel_filters() + 0.001) * valid[:, None]
    return mel, valid


def audio_config(cfg):
    a = cfg["audio_config"]
    ch = a.get("subsampling_conv_channels")
    if not (isinstance(ch, list) and all(isinstance(v, (int, float)) for v in ch)):
        ch = [128, 32]
    return {"W": int(a["hidden_size"]), "H": int(a["num_attention_heads"]), "N": int(a["num_hidden_layers"]),
            "K": int(a["attention_chunk_size"]), "left": int(a["attention_context_left"]),
            "right": int(a.get("attention_context_right", 0)),
            "invalid": float(a.get("attention_invalid_logits_value", -1e9)),
            "cap": float(a.get("attention_logit_cap", 50.0)), "kernel": int(a["conv_kernel_size"]),
            "clip": float(a.get("gradient_clipping", 1e10)), "residual": float(a.get("residual_weight", 0.5)),
            "out": a.get("output_proj_dims"), "channels": [int(v) for v in ch],
            "eps": float(a.get("rms_norm_eps", 1e-6)), "clipped": bool(a.get("use_clipped_linears", True))}


def audio_weights(w, c):
    """The audio tensors with the convolutions in the tower's order: out, height, width, in and
    out, width, 1 (stored as out, in, height, width or out, in, width they are transposed)."""
    out = {}
    for name, a in w.items():
        if not (name.startswith("audio_tower.") or name.startswith("embed_audio.")):
            continue
        if name.endswith("conv.weight") and "subsample_conv_projection" in name and a.ndim == 4:
            if a.shape[3] != (1 if ".layer0." in name else c["channels"][0]):
                a = a.transpose(0, 2, 3, 1)
        if name.endswith("depthwise_conv1d.weight") and a.ndim == 3 and a.shape[2] != 1:
            a = a.transpose(0, 2, 1)
        out[name] = a
    return out


def clippable(w, name, x, clipped):
    y = x
    if clipped:
        y = np.clip(y, w[name + ".input_min"], w[name + ".input_max"])
    y = y @ w[name + ".linear.weight"].T
    if clipped:
        y = np.clip(y, w[name + ".output_min"], w[name + ".output_max"])
    return y


def audio_tower(cfg, w, mel, valid):
    """The clip's output frames [T, width] (padding frames zero) and their padding flags."""
    c = audio_config(cfg)
    w = audio_weights(w, c)
    W, H, K, eps = c["W"], c["H"], c["K"], c["eps"]
    D = W // H
    P, Q = max(c["left"] - 1, 0), c["right"]
    C, R = K + P + Q, P + Q + 1
    clip = lambda x: np.clip(x, -c["clip"], c["clip"])  # noqa: E731
    lin = lambda name, x: clippable(w, name, x, c["clipped"])  # noqa: E731
    silu = lambda x: x / (1 + np.exp(-x))  # noqa: E731

    x, inv = np.asarray(mel, dtype=np.float64)[:, :, None], ~np.asarray(valid, dtype=bool)
    sub = "audio_tower.subsample_conv_projection."
    for layer in ("layer0", "layer1"):
        k = w[sub + layer + ".conv.weight"]  # [out, 3, 3, in]
        x = np.where(inv[:, None, None], 0.0, x)
        T, Fq = x.shape[0], x.shape[1]
        To, Fo = (T + 1) // 2, (Fq + 1) // 2
        xp = np.pad(x, ((1, 1), (1, 1), (0, 0)))
        y = np.zeros((To, Fo, k.shape[0]))
        for kh in range(3):
            for kw in range(3):
                y += xp[kh : kh + 2 * To - 1 : 2, kw : kw + 2 * Fo - 1 : 2, :] @ k[:, kh, kw, :].T
        mu = y.mean(axis=-1, keepdims=True)
        var = ((y - mu) ** 2).mean(axis=-1, keepdims=True)
        x = np.maximum((y - mu) / np.sqrt(var + eps) * w[sub + layer + ".norm.weight"], 0.0)
        inv = inv[::2][:To]
    T = x.shape[0]
    x = x.reshape(T, -1) @ w[sub + "input_proj_linear.weight"].T

    d = P + np.arange(K)[:, None] - np.arange(C)[None, :]
    local = ((d >= 0) & (d < P)) | ((d < 0) & (-d < Q))
    U = -(-T // K)
    pos = P - np.arange(R)
    n = W // 2
    f = np.exp(-np.log(10000.0) / max(n - 1, 1) * np.arange(n))
    signal = np.concatenate([np.sin(pos[:, None] * f), np.cos(pos[:, None] * f)], axis=1)

    def context(a, fill):
        padded = np.concatenate([np.full((P,) + a.shape[1:], fill), a, np.full((Q + K - 1,) + a.shape[1:], fill)])
        return padded[(np.arange(U)[:, None] * K + np.arange(C)[None, :])]

    def attention(x, l):
        q = lin(l + "q_proj", x).reshape(T, H, D)
        k = lin(l + "k_proj", x).reshape(T, H, D)
        v = lin(l + "v_proj", x).reshape(T, H, D)
        s = w[l + "per_dim_scale"]
        q = q * (D ** -0.5 / np.log(2.0)) * np.logaddexp(s, 0.0)
        k = k * 1.8946361541748047
        qb = np.concatenate([q, np.zeros((U * K - T, H, D))]).reshape(U, K, H, D)
        kc, vc = context(k, 0.0), context(v, 0.0)
        visible = context(~inv, False)[:, None, :] & local[None]  # [U, K, C]
        keys = (signal @ w[l + "relative_k_proj.weight"].T).reshape(R, H, D)
        ac = np.einsum("ukhd,uchd->hukc", qb, kc)
        bd = np.einsum("ukhd,rhd->hukr", qb, keys)
        bd = np.pad(bd, ((0, 0), (0, 0), (0, 0), (0, C + 1 - R))).reshape(H, U, K * (C + 1))
        bd = bd[:, :, : K * C].reshape(H, U, K, C)
        logits = np.tanh((ac + bd) / c["cap"]) * c["cap"]
        logits = np.where(visible[None], logits, c["invalid"])
        e = np.exp(logits - logits.max(axis=-1, keepdims=True))
        p = e / e.sum(axis=-1, keepdims=True)
        o = np.einsum("hukc,uchd->ukhd", p, vc).reshape(U * K, W)[:T]
        return lin(l + "post", o)

    def feed_forward(x, l):
        r = lin(l + "ffw_layer_1", rms(clip(x), w[l + "pre_layer_norm.weight"], eps))
        r = rms(clip(lin(l + "ffw_layer_2", silu(r))), w[l + "post_layer_norm.weight"], eps)
        return x + r * c["residual"]

    def light_conv(x, l):
        g = lin(l + "linear_start", rms(x, w[l + "pre_layer_norm.weight"], eps))
        g = g[:, :W] / (1 + np.exp(-g[:, W:]))
        kern = w[l + "depthwise_conv1d.weight"][:, :, 0]  # [W, kernel]
        gp = np.concatenate([np.zeros((c["kernel"] - 1, W)), g])
        y = sum(gp[j : j + T] * kern[:, j] for j in range(c["kernel"]))
        y = silu(rms(clip(y), w[l + "conv_norm.weight"], eps))
        return lin(l + "linear_end", y) + x

    for i in range(c["N"]):
        l = "audio_tower.layers.%d." % i
        x = feed_forward(x, l + "feed_forward1.")
        a = attention(rms(clip(x), w[l + "norm_pre_attn.weight"], eps), l + "self_attn.")
        x = x + rms(clip(a), w[l + "norm_post_attn.weight"], eps)
        x = x * (~inv)[:, None]
        x = light_conv(x, l + "lconv1d.")
        x = feed_forward(x, l + "feed_forward2.")
        x = rms(clip(x), w[l + "norm_out.weight"], eps)
    if c["out"] is not None:
        x = x @ w["audio_tower.output_proj.weight"].T + w["audio_tower.output_proj.bias"]
    return np.where(inv[:, None], 0.0, x), inv


def audio_tokens(cfg, w, mel, valid):
    """The clip's soft tokens in the text width: its valid output frames, normalised and projected."""
    x, inv = audio_tower(cfg, w, mel, valid)
    count = int(np.argmax(inv)) if inv.any() else len(inv)
    eps = audio_config(cfg)["eps"]
    return rms(x[:count], None, eps) @ w["embed_audio.embedding_projection.weight"].T


def audio_vectors(folder, sounds, dim=None, embed_tool=None, report=None):
    """Vectors of sound files, from the samples and log-mel frames plenko-embed --dump-mel writes;
    each of its log-mel frames and soft tokens is checked against this reading's (`report` gets a
    line per mismatch)."""
    cfg, w = load(folder)
    t = cfg["text_config"]
    dim = dim or int(t["embedding_dim"])
    tool = embed_tool or os.path.join(HERE, "../../../build/tools/plenko-embed")
    out = []
    for path in sounds:
        d = dumped(tool, folder, ["--audio", path], "--dump-mel", path + ".mel.json")
        ours = np.array(d["mel"], dtype=np.float64).reshape(-1, 128)
        mel, valid = log_mel(d["samples"])
        if ours.shape != mel.shape or list(valid) != list(d["valid"]) or np.abs(ours - mel).max() > 1e-4:
            if report is not None:
                report.append("%s: log-mel differs (max-abs %.2e)" % (path, np.abs(ours - mel).max()
                                                                       if ours.shape == mel.shape else -1))
        feats = audio_tokens(cfg, w, ours, d["valid"])
        theirs = np.array(d["tokens"], dtype=np.float64)
        if theirs.shape != feats.shape:
            if report is not None:
                report.append("%s: %s soft tokens, expected %s" % (path, theirs.shape, feats.shape))
        elif report is not None:
            cos = (theirs * feats).sum() / (np.linalg.norm(theirs) * np.linalg.norm(feats))
            err = np.abs(theirs - feats).max()
            if not (cos >= 0.99999 and err <= 1e-4):
                report.append("%s: soft tokens cosine %.7f, max-abs %.2e" % (path, cos, err))
        close = cfg.get("eoa_token_index", cfg.get("eoa_token_id"))
        out.extend(soft_vector(cfg, w, feats, cfg["boa_token_id"], cfg["audio_token_id"], close, dim))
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
    dim, tool, batch, texts, images, golden, soft, sounds = None, None, False, [], [], None, None, []
    folder = argv[0]
    i = 1
    while i < len(argv):
        if argv[i] in ("--dim", "--embed", "--image", "--golden", "--soft-tokens", "--audio"):
            key, value = argv[i], argv[i + 1]
            if key == "--dim":
                dim = int(value)
            elif key == "--embed":
                tool = value
            elif key == "--image":
                images.append(value)
            elif key == "--soft-tokens":
                soft = int(value)
            elif key == "--audio":
                sounds.append(value)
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
    if sounds:
        problems = []
        vectors += list(audio_vectors(folder, sounds, dim, tool, problems))
        for p in problems:
            print(p, file=sys.stderr)
    for v in vectors:
        print(" ".join("%.9g" % x for x in v))


if __name__ == "__main__":
    main(sys.argv[1:])
