#!/usr/bin/env python3
"""Generates the scan benchmark's tree: FILES files in DIRS folders, with hard links,
application packages, a photo library package and hidden names. Deterministic."""
import os
import random
import sys

def main():
    if len(sys.argv) < 2:
        sys.exit("usage: make_tree.py DEST [files] [dirs]")
    dest = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 500_000
    dirs = int(sys.argv[3]) if len(sys.argv) > 3 else 50_000
    rnd = random.Random(7)
    exts = ["txt", "jpg", "png", "mp3", "c", "h", "json", "log", "pdf", "o", ""]
    os.makedirs(dest, exist_ok=True)
    folders = [dest]   # every folder that gets files
    parents = [dest]   # folders that get sub-folders (packages stay leaves)
    for i in range(1, dirs):
        lo = max(0, len(parents) // 8) if len(parents) > 8 else 0
        parent = parents[rnd.randrange(lo, len(parents))]
        name = ("." if i % 23 == 0 else "") + f"d{i}"
        package = False
        if i % 997 == 500:
            name, package = f"Tool{i}.app", True
        elif i % 4999 == 2500:
            name, package = f"Pics{i}.photoslibrary", True
        path = os.path.join(parent, name)
        os.mkdir(path)
        if name.endswith(".photoslibrary"):
            path = os.path.join(path, "originals")
            os.mkdir(path)
        folders.append(path)
        if not package:
            parents.append(path)
    payload = b"x" * 9000
    made = []
    per = files // len(folders)
    extra = files - per * len(folders)
    for n, f in enumerate(folders):
        count = per + (1 if n < extra else 0)
        for j in range(count):
            ext = exts[(n + j) % len(exts)]
            name = ("." if (n + j) % 31 == 0 else "") + f"f{j}" + (f".{ext}" if ext else "")
            p = os.path.join(f, name)
            if made and (n * 7 + j) % 97 == 0 and ".app" not in f and ".photoslibrary" not in f:
                os.link(made[rnd.randrange(len(made))], p)
                continue
            with open(p, "wb") as out:
                out.write(payload[: rnd.choice([0, 10, 100, 1000, 5000, 9000])])
            if ".app" not in p and ".photoslibrary" not in p:
                made.append(p)
    print(f"{dest}: {files} files in {len(folders)} folders")

if __name__ == "__main__":
    main()
