#!/usr/bin/env python3
"""Generates embedding model folders of several kinds with plenko-mkmodel and checks that
plenko-embed, embedding all texts of a corpus in one call (sorted, batched, padded), agrees with
the NumPy reading (embed_ref.py) of each text alone: cosine >= 0.99999 and max-abs <= 1e-4 per
vector, at the full width and at a shorter one.

  embed_check.py MKMODEL EMBED WORKDIR
"""
import os
import shutil
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import embed_ref  # noqa: E402

CORPUS = [
    "hi there",
    "",
    "title: none | text: holiday photos from the beach in summer",
    "a literal <|image|> and <bos> inside, with <|audio|> too",
    "emoji 😀 and 中文 fall back to bytes",
    "screenshot of a terminal with a build error " * 6,
    "an invoice for the new laptop, paid in March",
]

FOLDERS = {
    "f32": [],
    "f16": ["--dtype", "f16", "--seed", "2"],
    "bf16": ["--dtype", "bf16", "--seed", "3"],
    "per-layer-heads": ["--seed", "4", "--text",
                        '{"per_layer_config": {"00": {"head_dim": 4, "num_key_value_heads": 4}, "2": {"head_dim": 12}}}'],
    "wide-full-layer": ["--seed", "5", "--text", '{"per_layer_config": null, "sliding_window": 2}'],
    "prefixed-one-file": ["--seed", "6", "--model-prefix", "--single-file", "--text",
                          '{"layer_types": null, "num_hidden_layers": 7}'],
    "8-bit": ["--seed", "7", "--bits", "8", "--group", "32", "--text", '{"intermediate_size": 64}'],
    # Every width somewhere, bfloat16 scales, and layers too narrow for the group left in bf16.
    "mixed": ["--seed", "8", "--dtype", "bf16", "--group", "32", "--bits", "4", "--bits", "embed_tokens=6",
              "--bits", "layers.1.=3", "--bits", "mlp.down_proj=2", "--bits", "layers.0.self_attn=5",
              "--bits", "embedding_projection=8", "--text", '{"intermediate_size": 64}'],
}


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def main():
    mkmodel, embed, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = 0
    for name, args in FOLDERS.items():
        folder = os.path.join(work, name)
        run([mkmodel, "embed", "--out", folder, *args])
        for dim in (None, 16):
            extra = ["--dim", str(dim)] if dim else []
            ours = np.array([[float(x) for x in line.split()] for line in run([embed, "--model", folder, *extra, *CORPUS]).splitlines()])
            ref = embed_ref.embed(folder, CORPUS, dim, embed)
            for i, (a, b) in enumerate(zip(ours, ref)):
                cos = float(a @ b / (np.linalg.norm(a) * np.linalg.norm(b)))
                err = float(np.abs(a - b).max())
                ok = cos >= 0.99999 and err <= 1e-4 and abs(np.linalg.norm(a) - 1) < 1e-5
                if not ok:
                    failures += 1
                    print("%s dim %s text %d: cosine %.7f, max-abs %.2e" % (name, dim, i, cos, err))
            if len(ours) != len(CORPUS):
                failures += 1
                print("%s: %d vectors for %d texts" % (name, len(ours), len(CORPUS)))
    print("embed reference: %d mismatches" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
