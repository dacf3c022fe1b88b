#!/usr/bin/env python3
"""An independent reading of an Ilvo model folder in NumPy, in double precision: its own
safetensors reader, configuration reader, BPE tokenizer (tokenizer.json), question rows,
forward pass and answers. It checks the C++ engine from outside.

  ilvo_ref.py MODEL [TEXT...]                 the four answers of each text
  ilvo_ref.py MODEL --json [TEXT...]          rows, scores, logits and answers as JSON lines
  ilvo_ref.py MODEL --compare ILVO [TEXT...]  runs ILVO --model MODEL --json and compares
Weights are rounded to half precision first, as the engine holds them.
"""
import json
import math
import os
import subprocess
import sys
import unicodedata

import numpy as np
import regex

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import safetensors_np  # noqa: E402

DEFAULT_TEXT = "IMG_2041.HEIC · Pictures/2019 Lisbon · 3 people"

# ---------------------------------------------------------------- weights


def read_safetensors(path, dtype=np.float64):
    # Weights are rounded to half precision, as the engine holds them.
    return {k: a.astype(np.float16).astype(dtype) for k, a in safetensors_np.read(path).items()}


def canonical(name):
    name = name.replace(".in_proj_weight", ".in_proj.weight").replace(".in_proj_bias", ".in_proj.bias")
    for p in ("scorer", "act_head"):
        if name.startswith(p + ".") and not name.startswith(p + ".layers."):
            name = p + ".layers." + name[len(p) + 1 :]
    return name


# ---------------------------------------------------------------- configuration


def integer(o, key, default=None):
    v = o.get(key)
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return default
    return int(v)


def encoder_config(o):
    n = integer(o, "num_hidden_layers")
    types = o.get("layer_types")
    if not (isinstance(types, list) and all(isinstance(t, str) for t in types)):
        every = integer(o, "global_attn_every_n_layers", 3)
        types = ["full_attention" if i % every == 0 else "sliding_attention" for i in range(n)]
    rope = {}
    for k, v in (o.get("rope_parameters") or {}).items():
        if isinstance(v, dict) and isinstance(v.get("rope_theta"), (int, float)):
            rope[k] = float(v["rope_theta"])
    rope.setdefault("full_attention", float(o.get("global_rope_theta", 160000)))
    rope.setdefault("sliding_attention", float(o.get("local_rope_theta", 10000)))
    return dict(
        layers=n,
        types=types,
        rope=rope,
        hidden=integer(o, "hidden_size"),
        heads=integer(o, "num_attention_heads"),
        eps=float(o.get("norm_eps", 1e-5)),
        local=integer(o, "local_attention", 128),
    )


def agent_config(o):
    t = o.get("temperature")
    temps = [float(x) for x in t if isinstance(x, (int, float)) and not isinstance(x, bool)] if isinstance(t, list) else [1.0, 1.0, 1.0]
    clamp = lambda x: min(max(x if math.isfinite(x) else 1.0, 0.5), 5.0)
    by = {k: clamp(float(v)) for k, v in (o.get("temperature_by_options") or {}).items() if isinstance(v, (int, float))}
    return dict(
        head_layers=integer(o, "head_layers", 0),
        max_len=integer(o, "max_len", 512),
        head_max_len=integer(o, "head_max_len", 192),
        temperature=[clamp(x) for x in temps],
        by_options=by,
    )


# ---------------------------------------------------------------- tokenizer

GPT2 = regex.compile(r"""'s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+""")


def byte_map():
    keep = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table, extra = {}, 0
    for b in range(256):
        if b in keep:
            table[b] = chr(b)
        else:
            table[b] = chr(256 + extra)
            extra += 1
    return table


BYTES = byte_map()


class BPETokenizer:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            j = json.load(f)
        m = j["model"]
        self.vocab = m["vocab"]
        self.ranks = {}
        for r, merge in enumerate(m.get("merges") or []):
            a, b = merge.split(" ", 1) if isinstance(merge, str) else merge
            self.ranks.setdefault((a, b), r)
        self.byte_fallback = m.get("byte_fallback", False)
        self.fuse_unk = m.get("fuse_unk", False)
        self.unk = m.get("unk_token")
        self.added = sorted(j.get("added_tokens") or [], key=lambda t: -len(t["content"]))
        self.normalizers = self._flatten(j.get("normalizer"), "normalizers")
        self.pretokenizers = self._flatten(j.get("pre_tokenizer"), "pretokenizers")

    @staticmethod
    def _flatten(node, key):
        if node is None:
            return []
        if node["type"] == "Sequence":
            out = []
            for n in node[key]:
                out += BPETokenizer._flatten(n, key)
            return out
        return [node]

    def token_id(self, text):
        for t in self.added:
            if t["content"] == text:
                return t["id"]
        return self.vocab.get(text)

    def normalize(self, s):
        for n in self.normalizers:
            t = n["type"]
            if t == "Replace":
                p = n["pattern"]
                s = s.replace(p["String"], n["content"]) if "String" in p else regex.sub(p["Regex"], n["content"], s)
            elif t == "Prepend":
                s = n["prepend"] + s if s else s
            elif t in ("NFC", "NFKC"):
                s = unicodedata.normalize(t, s)
            else:
                raise ValueError("normalizer " + t)
        return s

    @staticmethod
    def _split(s, spans, behavior):
        parts, last = [], 0
        for a, b in spans:
            if a > last:
                parts.append((s[last:a], False))
            parts.append((s[a:b], True))
            last = b
        if last < len(s):
            parts.append((s[last:], False))
        out, glue = [], False
        for i, (text, match) in enumerate(parts):
            if behavior == "Removed":
                if not match:
                    out.append(text)
            elif behavior == "Isolated":
                out.append(text)
            elif behavior == "MergedWithNext":
                if glue:
                    out[-1] += text
                else:
                    out.append(text)
                glue = match
            elif behavior == "MergedWithPrevious":
                if match and out and not parts[i - 1][1]:
                    out[-1] += text
                else:
                    out.append(text)
            elif behavior == "Contiguous":
                if match and i > 0 and parts[i - 1][1]:
                    out[-1] += text
                else:
                    out.append(text)
        return out

    def pretokenize(self, s, first):
        pieces = [(s, first)]
        for p in self.pretokenizers:
            nxt = []
            for text, is_first in pieces:
                t = p["type"]
                if t == "Metaspace":
                    rep = p.get("replacement", "\u2581")
                    text = text.replace(" ", rep)
                    scheme = p.get("prepend_scheme", "always" if p.get("add_prefix_space", True) else "never")
                    if (scheme == "always" or (scheme == "first" and is_first)) and not text.startswith(rep):
                        text = rep + text
                    if p.get("split", True):
                        spans = [(m.start(), m.end()) for m in regex.finditer(regex.escape(rep), text)]
                        parts = self._split(text, spans, "MergedWithNext")
                    else:
                        parts = [text]
                elif t == "Split":
                    pat = p["pattern"]
                    rx = regex.escape(pat["String"]) if "String" in pat else pat["Regex"]
                    spans = [(m.start(), m.end()) for m in regex.finditer(rx, text) if m.end() > m.start()]
                    if p.get("invert"):
                        raise ValueError("inverted split")
                    parts = self._split(text, spans, p.get("behavior", "Isolated"))
                elif t == "ByteLevel":
                    if p.get("add_prefix_space", True) and text and not text.startswith(" "):
                        text = " " + text
                    words = GPT2.findall(text) if p.get("use_regex", True) else [text]
                    parts = ["".join(BYTES[b] for b in w.encode("utf-8")) for w in words]
                else:
                    raise ValueError("pre-tokenizer " + t)
                for k, part in enumerate(x for x in parts if x):
                    nxt.append((part, is_first and k == 0))
            pieces = nxt
        return [p for p, _ in pieces]

    def bpe(self, word):
        syms, last_unk = [], False
        for ch in word:
            if ch in self.vocab:
                syms.append(ch)
                last_unk = False
            elif self.byte_fallback and all("<0x%02X>" % b in self.vocab for b in ch.encode("utf-8")):
                syms += ["<0x%02X>" % b for b in ch.encode("utf-8")]
                last_unk = False
            elif self.unk is not None:
                if not (self.fuse_unk and last_unk):
                    syms.append(self.unk)
                last_unk = True
        while len(syms) > 1:
            best = None
            for i in range(len(syms) - 1):
                r = self.ranks.get((syms[i], syms[i + 1]))
                if r is not None and (best is None or r < best[0]):
                    best = (r, i)
            if best is None:
                break
            i = best[1]
            syms[i : i + 2] = [syms[i] + syms[i + 1]]
        return [self.vocab[s] for s in syms]

    def encode(self, text):
        ids, start, pos = [], 0, 0

        def run(segment, first):
            if segment:
                for piece in self.pretokenize(self.normalize(segment), first):
                    ids.extend(self.bpe(piece))

        while pos < len(text):
            hit = next((t for t in self.added if text.startswith(t["content"], pos)), None)
            if hit is None:
                pos += 1
                continue
            end, after = pos, pos + len(hit["content"])
            if hit.get("lstrip"):
                while end > start and text[end - 1].isspace():
                    end -= 1
            if hit.get("rstrip"):
                while after < len(text) and text[after].isspace():
                    after += 1
            run(text[start:end], start == 0)
            ids.append(hit["id"])
            start = pos = after
        run(text[start:], start == 0)
        return ids


# ---------------------------------------------------------------- questions and rows

YES_NO = ["false: no, the statement does not hold", "true: yes, the statement holds"]
QUESTIONS = [
    ("action", "choice", 0, "A person is cleaning up their Mac's disk. Decide what to do with this file.",
     ["keep", "review", "trash"],
     ["keep: still useful, personal, or hard to replace", "review: unclear; the person should look at it",
      "trash: safe to delete; no longer needed or easy to get again"]),
    ("importance", "score", 1, "How important is this file to the person?", ["0", "1", "2"],
     ["level 0: not important", "level 1: somewhat important", "level 2: very important"]),
    ("recreatable", "noul", 2, "Could this file be re-downloaded, reinstalled or regenerated easily?",
     ["false", "true"], YES_NO),
    ("memory", "noul", 2,
     "Is this file likely a personal memory with sentimental or nostalgic value to the person: photos or videos "
     "of family, friends, pets, trips, celebrations or milestones, childhood, voice recordings, letters, or their "
     "own old creative work and projects?", ["false", "true"], YES_NO),
]


class Model:
    def __init__(self, folder, dtype=np.float64):
        with open(os.path.join(folder, "encoder/config.json")) as f:
            self.enc = encoder_config(json.load(f))
        with open(os.path.join(folder, "rl_agent_config.json")) as f:
            self.agent = agent_config(json.load(f))
        self.tok = BPETokenizer(os.path.join(folder, "tokenizer/tokenizer.json"))
        with open(os.path.join(folder, "tokenizer/tokenizer_config.json")) as f:
            tc = json.load(f)
        if not isinstance(tc, dict):
            tc = {}

        def text(key):
            v = tc.get(key)
            if isinstance(v, str):
                return v
            if isinstance(v, dict) and isinstance(v.get("content"), str):
                return v["content"]
            return None

        def tid(key, fallback):
            t = text(key) or fallback
            i = self.tok.token_id(t)
            if i is None:
                raise ValueError("tokenizer has no " + t)
            return i

        self.cls, self.sep = tid("cls_token", "<bos>"), tid("sep_token", "<eos>")
        self.pad, self.mask_id = tid("pad_token", "<pad>"), tid("mask_token", "<mask>")
        self.mask = text("mask_token") or "<mask>"
        self.w = {canonical(k): v for k, v in read_safetensors(os.path.join(folder, "model.safetensors"), dtype).items()}

    def ids(self, s):
        return self.tok.encode(s)

    def row(self, q, state):
        name, kind, qtype, instr, options, rendered = q
        B, M = self.agent["head_max_len"], self.agent["max_len"]
        pieces = [[self.mask_id] + self.ids(" " + r.replace(self.mask, " "))[:48] for r in rendered]
        room = B - sum(len(p) for p in pieces)
        if room <= 15:
            c = max(4, (B - 16) // max(len(options), 1))
            pieces = [p[:c] for p in pieces]
            room = B - sum(len(p) for p in pieces)
        qt = self.ids(kind + " question: " + instr.replace(self.mask, " "))[: max(8, room)]
        ids = [self.cls] + qt + [self.sep]
        markers = []
        for p in pieces:
            markers.append(len(ids))
            ids += p
        ids.append(self.sep)
        ids += state[: max(M - len(ids) - 1, 0)]
        ids.append(self.sep)
        ids = ids[:M]
        return ids, [m for m in markers if m < M]

    # ---- forward, float64

    @staticmethod
    def norm(x, w, b, eps):
        mu = x.mean(-1, keepdims=True)
        var = ((x - mu) ** 2).mean(-1, keepdims=True)
        y = (x - mu) / np.sqrt(var + eps) * w
        return y + b if b is not None else y

    def lin(self, x, p):
        y = x @ self.w[p + ".weight"].T
        return y + self.w[p + ".bias"] if p + ".bias" in self.w else y

    def ln(self, x, p, eps):
        return self.norm(x, self.w[p + ".weight"], self.w.get(p + ".bias"), eps)

    @staticmethod
    def gelu(x):
        from math import erf

        return 0.5 * x * (1 + np.vectorize(erf)(x / math.sqrt(2)))

    @staticmethod
    def rope(x, base):  # x [B, H, L, D], non-interleaved halves
        D, L = x.shape[-1], x.shape[-2]
        inv = base ** (-np.arange(0, D // 2) * 2.0 / D)
        ang = np.arange(L)[:, None] * inv[None, :]
        c, s = np.cos(ang), np.sin(ang)
        a, b = x[..., : D // 2], x[..., D // 2 :]
        return np.concatenate([a * c - b * s, a * s + b * c], -1)

    def attend(self, x, qkv, out, H, mask, base):
        B, L, h = x.shape
        D = h // H
        p = self.lin(x, qkv).reshape(B, L, 3, H, D)
        q, k, v = (p[:, :, i].transpose(0, 2, 1, 3) for i in range(3))
        if base is not None:
            q, k = self.rope(q, base), self.rope(k, base)
        s = q @ k.transpose(0, 1, 3, 2) / math.sqrt(D) + np.where(mask, 0.0, -10000.0)
        s = np.exp(s - s.max(-1, keepdims=True))
        s /= s.sum(-1, keepdims=True)
        o = (s @ v).transpose(0, 2, 1, 3).reshape(B, L, h)
        return self.lin(o, out)

    def forward(self, ids, att, mpos, mmask, qtype):
        e, eps = self.enc, self.enc["eps"]
        B, L = ids.shape
        x = self.ln(self.w["encoder.embeddings.tok_embeddings.weight"][ids], "encoder.embeddings.norm", eps)
        valid = att > 0
        full = valid[:, None, None, :]
        i = np.arange(L)
        window = (np.abs(i[:, None] - i[None, :]) <= e["local"] // 2)[None, None]
        sliding = (window | ~valid[:, None, :, None]) & full
        for n in range(e["layers"]):
            p = "encoder.layers.%d." % n
            t = e["types"][n]
            hin = x if n == 0 else self.ln(x, p + "attn_norm", eps)
            x = x + self.attend(hin, p + "attn.Wqkv", p + "attn.Wo", e["heads"], full if t == "full_attention" else sliding,
                                e["rope"][t])
            y = self.lin(self.ln(x, p + "mlp_norm", eps), p + "mlp.Wi")
            a, g = np.split(y, 2, -1)
            x = x + self.lin(self.gelu(a) * g, p + "mlp.Wo")
        x = self.ln(x, "encoder.final_norm", eps)
        h = e["hidden"]
        x = x + self.w["type_emb.weight"][qtype][:, None, :]
        hh = 1 if h < 64 else h // 64
        for j in range(self.agent["head_layers"]):
            p = "head.layers.%d." % j
            x = x + self.attend(self.ln(x, p + "norm1", 1e-5), p + "self_attn.in_proj", p + "self_attn.out_proj", hh, full, None)
            x = x + self.lin(np.maximum(self.lin(self.ln(x, p + "norm2", 1e-5), p + "linear1"), 0), p + "linear2")
        K = mpos.shape[1]
        flat = (np.arange(B)[:, None] * L + np.maximum(mpos, 0)).reshape(-1)
        v = x.reshape(B * L, h)[flat].reshape(B, K, h)
        s = self.lin(self.gelu(self.lin(self.ln(v, "scorer.layers.0", 1e-5), "scorer.layers.1")), "scorer.layers.3")[..., 0]
        s = np.where(mmask > 0, s, -10000.0)
        p = np.exp(s - s.max(-1, keepdims=True))
        p /= p.sum(-1, keepdims=True)
        n = np.maximum((mmask > 0).sum(-1), 2).astype(np.float64)
        ent = -(p * np.log(np.maximum(p, 1e-9))).sum(-1) / np.log(n)
        ps = np.sort(p, -1)
        feats = np.stack([ps[:, -1], ps[:, -1] - ps[:, -2], ent, n / 255.0], -1)
        act = np.concatenate([x[:, 0, :], feats], -1)
        logits = self.lin(self.gelu(self.lin(act, "act_head.layers.0")), "act_head.layers.2")
        return s, logits

    # ---- answers

    def run(self, text):
        state = self.ids(text.replace(self.mask, " "))
        rows = [self.row(q, state) for q in QUESTIONS]
        L = max(len(r[0]) for r in rows)
        K = max(2, max(len(r[1]) for r in rows))
        ids = np.full((4, L), self.pad, dtype=np.int64)
        att = np.zeros((4, L), dtype=np.int64)
        mpos = np.zeros((4, K), dtype=np.int64)
        mmask = np.zeros((4, K), dtype=np.int64)
        for r, (row, markers) in enumerate(rows):
            ids[r, : len(row)] = row
            att[r, : len(row)] = 1
            mpos[r, : len(markers)] = markers
            mmask[r, : len(markers)] = 1
        scores, logits = self.forward(ids, att, mpos, mmask, np.array([q[2] for q in QUESTIONS]))
        return state, rows, scores, logits, self.answers(rows, scores, logits)

    def answers(self, rows, scores, logits):
        def softmax(v):
            if not v:
                return []
            m = max(v)
            e = [math.exp(x - m) for x in v]
            s = sum(e)
            return [x / s for x in e] if s > 0 else [1.0 / len(v)] * len(v)

        def conf(p):
            if len(p) < 2:
                return 1.0
            H = -sum(x * math.log(max(x, 1e-12)) for x in p)
            return min(max(1 - H / math.log(len(p)), 0.0), 1.0)

        r4 = lambda v: round(v * 10000) / 10000
        out = {}
        for m, (q, (row, markers)) in enumerate(zip(QUESTIONS, rows)):
            name, kind, qtype, _, options, _ = q
            n = len(markers)
            bucket = kind + ":" + ("2" if n <= 2 else "3-5" if n <= 5 else "6-10" if n <= 10 else "11+")
            t = self.agent["by_options"].get(bucket, self.agent["temperature"][qtype])
            P = softmax([float(s) / t for s in scores[m][:n]])
            R = softmax([float(x) for x in logits[m]])
            a = {"type": kind, "confidence": r4(conf(P)), "answer_confidence": r4(max(P) if P else 1.0),
                 "action": {"act_probability": r4(R[0] if R else 0.0)}}
            if kind == "choice":
                best = max(range(len(P)), key=lambda i: (P[i], -i))
                a["choice"] = options[best]
                a["probabilities"] = {o: r4(p) for o, p in zip(options, P)}
            elif kind == "score":
                a["score"] = r4(sum(i * p for i, p in enumerate(P)))
            else:
                p = P[1] if len(P) >= 2 else 0.0
                a["noul"] = r4(p)
                a["confidence"] = r4(max(p, 1 - p))
            out[name] = a
        return out


def show(answers):
    for q in QUESTIONS:
        a = answers[q[0]]
        line = q[0] + ":"
        if "choice" in a:
            line += " " + a["choice"] + "".join(" %s=%.4f" % (o, a["probabilities"][o]) for o in q[4])
        for key in ("score", "noul"):
            if key in a:
                line += " %s=%.4f" % (key, a[key])
        line += " confidence=%.4f answer_confidence=%.4f act_probability=%.4f" % (
            a["confidence"], a["answer_confidence"], a["action"]["act_probability"])
        print(line)


def flatten_numbers(a, prefix=""):
    out = {}
    for k, v in a.items():
        if isinstance(v, dict):
            out.update(flatten_numbers(v, prefix + k + "."))
        elif isinstance(v, (int, float)):
            out[prefix + k] = float(v)
    return out


def compare(model, folder, binary, texts):
    got = subprocess.run([binary, "--model", folder, "--json"] + texts, capture_output=True, text=True)
    if got.returncode != 0:
        print("engine failed:", got.stderr.strip())
        return 1
    failures, worst = 0, 0.0
    for text, line in zip(texts, got.stdout.splitlines()):
        c = json.loads(line)
        state, rows, scores, logits, answers = model.run(text)
        problems = []
        if c["description_ids"] != state:
            problems.append("description ids %s != %s" % (c["description_ids"], state))
        if c["ids"] != [r[0] for r in rows] or c["markers"] != [r[1] for r in rows]:
            problems.append("token rows differ")
        cs, cl = np.array(c["scores"]), np.array(c["logits"])
        if cs.shape != scores.shape or cl.shape != logits.shape:
            problems.append("output shapes differ")
        else:
            pad = scores == -10000.0
            if not np.array_equal(cs[pad], scores[pad]):
                problems.append("padding slots are not exactly -10000")
            d = max(np.abs(cs - scores).max(), np.abs(cl - logits).max())
            worst = max(worst, d)
            if d > 1e-4:
                problems.append("max-abs difference %.3g" % d)
            ours, theirs = flatten_numbers(answers), flatten_numbers(c["answers"])
            if ours.keys() != theirs.keys():
                problems.append("answer members differ")
            else:
                for k in ours:
                    if abs(ours[k] - theirs[k]) > 1.01e-4:
                        problems.append("%s %.4f != %.4f" % (k, theirs[k], ours[k]))
        if problems:
            failures += 1
            print("MISMATCH %r: %s" % (text, "; ".join(problems)))
    print("%d texts, %d mismatches, worst max-abs %.3g" % (len(texts), failures, worst))
    return 1 if failures else 0


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    folder, rest = argv[1], argv[2:]
    model = Model(folder)
    if rest[:1] == ["--compare"]:
        texts = rest[2:] or [DEFAULT_TEXT]
        return compare(model, folder, rest[1], texts)
    as_json = rest[:1] == ["--json"]
    texts = (rest[1:] if as_json else rest) or [DEFAULT_TEXT]
    for t in texts:
        state, rows, scores, logits, answers = model.run(t)
        if as_json:
            print(json.dumps({"text": t, "description_ids": state, "ids": [r[0] for r in rows],
                              "markers": [r[1] for r in rows], "scores": scores.tolist(), "logits": logits.tolist(),
                              "answers": answers}))
        else:
            show(answers)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
