#!/usr/bin/env python3
"""Changes a share of the scan benchmark's files and can undo it: a third of the share grows,
a third is added (new names beside existing files) and a third is removed. Deterministic for a
given tree and seed; the undo file records what to put back.

  mutate.py apply TREE SHARE SEED UNDO_FILE
  mutate.py revert UNDO_FILE"""
import json
import os
import random
import sys


def files_of(tree):
    out = []
    for folder, dirs, names in os.walk(tree):
        dirs.sort()
        if ".app" in folder or ".photoslibrary" in folder:
            continue
        for n in sorted(names):
            if not n.startswith(".generated"):
                out.append(os.path.join(folder, n))
    return out


def apply(tree, share, seed, undo_path):
    rnd = random.Random(seed)
    files = files_of(tree)
    picked = rnd.sample(files, int(len(files) * share))
    third = len(picked) // 3
    grown, added_beside, removed = picked[:third], picked[third:2 * third], picked[2 * third:]
    undo = {"grown": [], "added": [], "removed": []}
    for p in grown:
        size = os.lstat(p).st_size
        with open(p, "ab") as f:
            f.write(b"y" * 3000)
        undo["grown"].append([p, size])
    for k, p in enumerate(added_beside):
        q = f"{p}.added{seed}-{k}"
        with open(q, "wb") as f:
            f.write(b"z" * rnd.choice([10, 1000, 5000]))
        undo["added"].append(q)
    for p in removed:
        st = os.lstat(p)
        undo["removed"].append([p, st.st_size])
        os.remove(p)
    with open(undo_path, "w") as f:
        json.dump(undo, f)
    print(f"{len(grown)} grown, {len(added_beside)} added, {len(removed)} removed")


def revert(undo_path):
    with open(undo_path) as f:
        undo = json.load(f)
    for p, size in undo["grown"]:
        os.truncate(p, size)
    for q in undo["added"]:
        os.remove(q)
    for p, size in undo["removed"]:
        with open(p, "wb") as f:
            f.write(b"x" * size)
    os.remove(undo_path)


def main():
    if len(sys.argv) >= 6 and sys.argv[1] == "apply":
        apply(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    elif len(sys.argv) >= 3 and sys.argv[1] == "revert":
        revert(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
