#!/usr/bin/env python3
"""Generates the duplicate benchmark's tree: FILES names (default 100,000) in about FILES/50
folders, several GB in all, about 15 % of them copies in groups of 2 to 20, plus traps:
same length and same first and last 64 KiB but another middle byte, same length with
another last byte, hard-linked names, and empty files. Every other file is unique.
Lengths are at least 4096 bytes (the finder's default minimum) except the empty files.
Deterministic for a given FILES and seed."""
import os
import random
import sys

POOL_SIZE = 80 << 20
MIN_LEN = 4096


def lengths(rnd, n):
    """Log-uniform bands: mostly small files, a tail of large ones (mean about 60 KiB)."""
    bands = [(0.85, 4 << 10, 32 << 10), (0.14, 32 << 10, 256 << 10), (0.009, 256 << 10, 4 << 20),
             (0.001, 4 << 20, 64 << 20)]
    out = []
    for _ in range(n):
        r = rnd.random()
        for share, lo, hi in bands:
            if r < share:
                break
            r -= share
        out.append(int(lo * (hi / lo) ** rnd.random()))
    return out


class Writer:
    """Writes file bodies as slices of one random pool, made unique by an id stamped
    into the first bytes. The same (length, offset, uid) always gives the same bytes."""

    def __init__(self, rnd):
        self.pool = memoryview(rnd.randbytes(POOL_SIZE))
        self.rnd = rnd

    def recipe(self, length, uid):
        return (length, self.rnd.randrange(0, POOL_SIZE - length + 1), uid)

    def write(self, path, recipe, flip_at=None):
        length, off, uid = recipe
        stamp = b"%015d|" % uid
        with open(path, "wb") as f:
            if flip_at is None:
                f.write(stamp)
                f.write(self.pool[off + len(stamp):off + length])
            else:
                body = bytearray(stamp + self.pool[off + len(stamp):off + length])
                body[flip_at] ^= 0xFF
                f.write(body)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_tree.py DEST [files] [seed]")
    dest = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
    rnd = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 11)
    w = Writer(rnd)

    os.makedirs(dest, exist_ok=True)
    folders = [dest]
    for i in range(1, max(2, files // 50)):
        parent = folders[rnd.randrange(len(folders))] if len(folders) < 20 else folders[rnd.randrange(1, len(folders))]
        if parent.count(os.sep) - dest.count(os.sep) >= 4:
            parent = dest
        path = os.path.join(parent, f"d{i}")
        os.mkdir(path)
        folders.append(path)
    exts = ["jpg", "png", "pdf", "txt", "mp3", "mov", "zip", "json", "docx", "bin"]
    taken = set()

    def new_path():
        while True:
            p = os.path.join(rnd.choice(folders), f"f{rnd.randrange(10**9)}.{rnd.choice(exts)}")
            if p not in taken:
                taken.add(p)
                return p

    n_empty, n_links, n_trap_pairs = files // 100, files // 200, files // 330
    n_copies_target = files * 15 // 100
    uid = 0
    made = []  # (path, recipe) of every written file, for hard links

    # Groups of copies: originals plus copies make about 15 % of all names.
    sizes = [2] * 50 + [3] * 20 + [4, 5] * 7 + [6, 7, 8, 9, 10] * 2 + list(range(11, 21))
    in_groups = 0
    n_groups = 0
    while in_groups < n_copies_target:
        g = rnd.choice(sizes)
        r = w.recipe(max(MIN_LEN, lengths(rnd, 1)[0]), uid)
        uid += 1
        for _ in range(g):
            p = new_path()
            w.write(p, r)
            made.append(p)
        in_groups += g
        n_groups += 1

    # Traps: pairs of one length whose heads agree (middle byte differs) or do not (last byte).
    for t in range(n_trap_pairs):
        length = rnd.randrange(200 << 10, 2 << 20)
        r = w.recipe(length, uid)
        uid += 1
        a, b = new_path(), new_path()
        w.write(a, r)
        w.write(b, r, flip_at=length // 2 if t % 3 else length - 1)
        made += [a, b]

    n_unique = files - in_groups - 2 * n_trap_pairs - n_empty - n_links
    for length in lengths(rnd, n_unique):
        p = new_path()
        w.write(p, w.recipe(max(MIN_LEN, length), uid))
        uid += 1
        made.append(p)

    for _ in range(n_empty):
        open(new_path(), "wb").close()
    for _ in range(n_links):
        os.link(rnd.choice(made), new_path())

    print(f"{files} names: {n_groups} groups holding {in_groups} copies, {n_trap_pairs} trap pairs, "
          f"{n_unique} unique, {n_empty} empty, {n_links} hard links, {len(folders)} folders")


if __name__ == "__main__":
    main()
