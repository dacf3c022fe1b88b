#!/usr/bin/env python3
"""Generates the duplicate benchmark's early-difference tree: FILES names (default 6,000) of
about 1.3 GB in all, whose lengths come from a few dozen values, so that most files share
their length with many others while their first bytes differ; BLOBS (default 400) bodies are
written twice each. Deterministic for a given FILES, BLOBS and seed."""
import os
import random
import sys

from make_tree import Writer


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_early_tree.py DEST [files] [blobs] [seed]")
    dest = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 6000
    blobs = int(sys.argv[3]) if len(sys.argv) > 3 else 400
    rnd = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 13)
    w = Writer(rnd)
    lengths = [rnd.randrange(100 << 10, 330 << 10) for _ in range(30)]
    folders = [os.path.join(dest, f"d{i}") for i in range(files // 100)]
    for f in folders:
        os.makedirs(f, exist_ok=True)
    n = 0

    def path():
        nonlocal n
        n += 1
        return os.path.join(rnd.choice(folders), f"f{n}.bin")

    uid = 0
    for _ in range(blobs):
        r = w.recipe(rnd.choice(lengths), uid)
        uid += 1
        w.write(path(), r)
        w.write(path(), r)
    for _ in range(files - 2 * blobs):
        w.write(path(), w.recipe(rnd.choice(lengths), uid))
        uid += 1
    print(f"{files} files in {len(folders)} folders, {len(lengths)} lengths, {blobs} bodies written twice")


if __name__ == "__main__":
    main()
