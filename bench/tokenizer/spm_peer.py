#!/usr/bin/env python3
"""The tokenizer benchmark's data and its peer, SentencePiece (python3-sentencepiece).

  spm_peer.py make DIR
      Trains a SentencePiece BPE of 8,000 pieces with byte fallback on generated English-like
      text, writes DIR/spm.model, DIR/tokenizer.json (the same vocabulary in the tokenizer.json
      form, as Plenko/tests/ref/spm_check.py converts it), DIR/words2000.txt and
      DIR/words16000.txt (one text each, one line) and DIR/short.txt (2,000 texts of 3 to 15
      words, one a line).
  spm_peer.py time DIR TEXT_FILE [--lines] [--repeat N]
      Times SentencePiece's encode on the file as plenko-tokenizer-bench does and prints the
      same lines (no load time).
"""
import io
import os
import random
import statistics
import sys
import time

import sentencepiece as spm

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Plenko", "tests", "ref"))
from spm_check import convert  # noqa: E402

SYLLABLES = ("ka ro mi sen ta lo ver pan di ku stel mor an ex tri qua bel on fis gra "
             "ne hu po zin lar dem ost wi cha pre un ter sol ba ri gon ef ly").split()


def lexicon(rng, n=3000):
    words = set()
    while len(words) < n:
        words.add("".join(rng.choice(SYLLABLES) for _ in range(rng.choice((1, 1, 2, 2, 2, 3, 3, 4)))))
    return sorted(words)


def sentence(rng, words, weights, n):
    out = rng.choices(words, weights, k=n)
    for i in range(n):
        r = rng.random()
        if r < 0.05:
            out[i] = out[i].capitalize()
        elif r < 0.08:
            out[i] = str(rng.randrange(1, 5000))
        elif r < 0.12:
            out[i] += ","
    out[0] = out[0].capitalize()
    return " ".join(out) + rng.choice((".", ".", ".", "?", "!"))


def text_of(rng, words, weights, count):
    parts, total = [], 0
    while total < count:
        n = min(rng.randrange(5, 20), count - total)
        parts.append(sentence(rng, words, weights, n))
        total += n
    return " ".join(parts)


def make(out):
    os.makedirs(out, exist_ok=True)
    rng = random.Random(62)
    words = lexicon(rng)
    weights = [1.0 / (k + 1) for k in range(len(words))]  # Zipf-like frequencies
    training = [sentence(rng, words, weights, rng.randrange(5, 20)) for _ in range(20000)]
    model = io.BytesIO()
    spm.SentencePieceTrainer.train(sentence_iterator=iter(training), model_writer=model, model_type="bpe",
                                   vocab_size=8000, byte_fallback=True, normalization_rule_name="identity",
                                   remove_extra_whitespaces=False, character_coverage=1.0, minloglevel=2)
    with open(os.path.join(out, "spm.model"), "wb") as f:
        f.write(model.getvalue())
    sp = spm.SentencePieceProcessor(model_proto=model.getvalue())
    import json
    with open(os.path.join(out, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(convert(sp), f, ensure_ascii=False)
    for count in (2000, 16000):
        with open(os.path.join(out, "words%d.txt" % count), "w", encoding="utf-8") as f:
            f.write(text_of(rng, words, weights, count))
    with open(os.path.join(out, "short.txt"), "w", encoding="utf-8") as f:
        for _ in range(2000):
            f.write(sentence(rng, words, weights, rng.randrange(3, 16)) + "\n")


def time_encode(folder, path, lines, repeat):
    sp = spm.SentencePieceProcessor(model_file=os.path.join(folder, "spm.model"))
    with open(path, encoding="utf-8") as f:
        content = f.read()
    texts = content.splitlines() if lines else [content]
    passes = []
    for _ in range(repeat):
        tokens, checksum = 0, 0
        t0 = time.perf_counter()
        for text in texts:
            ids = sp.encode(text)
            tokens += len(ids)
            for i in ids:
                checksum = (checksum * 31 + i) & 0xFFFFFFFF
        passes.append(time.perf_counter() - t0)
    passes.sort()
    median = passes[len(passes) // 2]
    print("texts %d chars %d tokens %d checksum %d" % (len(texts), len(content.encode()), tokens, checksum))
    print("pass_s median %.5f min %.5f max %.5f" % (median, passes[0], passes[-1]))
    print("per_text_us %.2f" % (median / len(texts) * 1e6))


def main(argv):
    if len(argv) >= 3 and argv[1] == "make":
        make(argv[2])
        return 0
    if len(argv) >= 4 and argv[1] == "time":
        repeat = int(argv[argv.index("--repeat") + 1]) if "--repeat" in argv else 5
        time_encode(argv[2], argv[3], "--lines" in argv, repeat)
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
