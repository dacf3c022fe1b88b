#!/usr/bin/env python3
"""Trains a tiny SentencePiece BPE model with byte fallback (python3-sentencepiece), converts it
to the tokenizer.json form of SentencePiece-converted checkpoints (Prepend and Replace
normalisers, a BPE model whose merges follow the piece scores, byte fallback), and checks that
plenko-ilvo --tokenizer gives SentencePiece's own ids for a corpus of hard texts.

  spm_check.py ILVO WORKDIR
"""
import io
import json
import os
import subprocess
import sys

import sentencepiece as spm

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ilvo_check import CORPUS  # noqa: E402

TRAINING = [
    "IMG_2041.HEIC Pictures 2019 Lisbon 3 people photos of family friends and trips",
    "node_modules cache in Projects web not opened in 400 days downloaded from the web",
    "How important is this file to the person? Could this file be re-downloaded easily?",
    "keep still useful personal or hard to replace review unclear trash safe to delete",
    "level 0 not important level 1 somewhat important level 2 very important",
] * 20


def convert(sp):
    vocab = {sp.id_to_piece(i): i for i in range(sp.get_piece_size())}
    scores = {sp.id_to_piece(i): sp.get_score(i) for i in range(sp.get_piece_size())}
    merges = []
    for piece, score in scores.items():
        if sp.is_byte(vocab[piece]) or sp.is_control(vocab[piece]) or sp.is_unknown(vocab[piece]):
            continue
        local = [(piece[:k], piece[k:], score) for k in range(1, len(piece)) if piece[:k] in vocab and piece[k:] in vocab]
        merges += sorted(local, key=lambda m: (vocab[m[0]], vocab[m[1]]))
    merges.sort(key=lambda m: -m[2])
    added = [{"id": i, "content": sp.id_to_piece(i), "special": True}
             for i in range(sp.get_piece_size()) if sp.is_control(i) or sp.is_unknown(i)]
    return {
        "added_tokens": added,
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Prepend", "prepend": "\u2581"},
            {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"}]},
        "pre_tokenizer": None,
        "model": {"type": "BPE", "vocab": vocab, "merges": [[a, b] for a, b, _ in merges], "byte_fallback": True,
                  "fuse_unk": True, "unk_token": sp.id_to_piece(sp.unk_id())},
    }


def main(argv):
    if len(argv) != 3:
        print(__doc__)
        return 2
    ilvo, work = argv[1:]
    os.makedirs(work, exist_ok=True)
    model = io.BytesIO()
    spm.SentencePieceTrainer.train(sentence_iterator=iter(TRAINING), model_writer=model, model_type="bpe",
                                   vocab_size=420, byte_fallback=True, normalization_rule_name="identity",
                                   remove_extra_whitespaces=False, character_coverage=1.0, minloglevel=2)
    sp = spm.SentencePieceProcessor(model_proto=model.getvalue())
    path = os.path.join(work, "tokenizer.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(convert(sp), f, ensure_ascii=False)
    texts = [t for t in CORPUS if t] + ["x", "   leading spaces", "Lisbon people trips"]
    got = subprocess.run([ilvo, "--tokenizer", path] + texts, capture_output=True, text=True)
    if got.returncode != 0:
        print("plenko-ilvo failed:", got.stderr.strip())
        return 1
    bad = 0
    for text, line in zip(texts, got.stdout.splitlines()):
        want = sp.encode(text)
        if json.loads(line) != want:
            bad += 1
            print("MISMATCH %r:\n  ours %s\n  spm  %s" % (text, line, want))
    print("%d texts, %d mismatches" % (len(texts), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
