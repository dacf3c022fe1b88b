#!/usr/bin/env python3
"""Generates the housekeeping benchmark's home folder: one cache of 150,000 files, npm, Maven
and crate caches, more application caches, Flatpak data, leftovers of removed applications,
logs, the Trash and hard links, over 400,000 files in all. Deterministic."""
import os
import random
import sys

OLD = 1_600_000_000  # leftovers must be older than a week


def fill(rnd, folder, files, per_folder=200, links=0):
    """`files` files below `folder`, `per_folder` to a folder two levels deep; every
    `links`-th file gets a second name in the same item."""
    made = 0
    d = 0
    while made < files:
        sub = os.path.join(folder, f"s{d // 20}", f"d{d}")
        os.makedirs(sub, exist_ok=True)
        for i in range(min(per_folder, files - made)):
            p = os.path.join(sub, f"f{i}")
            with open(p, "wb") as f:
                f.write(b"x" * rnd.choice((0, 100, 3000, 5000, 9000, 20000)))
            made += 1
            if links and made % links == 0:
                os.link(p, p + ".link")
        d += 1
    return made


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_home.py DEST")
    home = sys.argv[1]
    rnd = random.Random(11)
    c = os.path.join(home, ".cache")
    total = 0
    total += fill(rnd, os.path.join(c, "huge-app"), 150_000, links=500)
    total += fill(rnd, os.path.join(home, ".npm", "_cacache"), 40_000)
    total += fill(rnd, os.path.join(home, ".m2", "repository"), 40_000)
    total += fill(rnd, os.path.join(home, ".cargo", "registry", "cache"), 30_000)
    for n in range(40):
        total += fill(rnd, os.path.join(c, f"app{n}"), 1_000)
    total += fill(rnd, os.path.join(c, "mozilla", "firefox", "abc.default"), 10_000)
    for n in range(8):
        total += fill(rnd, os.path.join(home, ".var", "app", f"org.flat.App{n}"), 5_000)
    for n in range(30):
        left = os.path.join(home, ".config", f"org.gone.Tool{n}")
        total += fill(rnd, left, 1_000)
        for root, dirs, names in os.walk(left):
            for x in dirs + names:
                os.utime(os.path.join(root, x), (OLD, OLD))
        os.utime(left, (OLD, OLD))
    state = os.path.join(home, ".local", "state")
    for n in range(200):
        os.makedirs(os.path.join(state, f"app{n}"), exist_ok=True)
        with open(os.path.join(state, f"app{n}", "run.log"), "wb") as f:
            f.write(b"l" * 40000)
        total += 1
    total += fill(rnd, os.path.join(home, ".local", "share", "Trash", "files"), 30_000, per_folder=300,
                  links=100)
    print(f"{total} files in {home}")


if __name__ == "__main__":
    main()
