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
    folders = [dest]
    # A tree of folders, at most 8 below each, names partly hidden.
    for i in range(dirs - 1):
        parent = folders[rnd.randrange(max(1, len(folders) // 8), len(folders))] if len(folders) > 8 else folders[-1]
        name = ("." if i % 23 == 0 else "") + f"d{i}"
        if i % 997 == 0:
            name = f"Tool{i}.app"
        elif i % 4999 == 0:
            name = f"Pics{i}.photoslibrary"
        path = os.path.join(parent, name)
        os.mkdir(path)
        if name.endswith(".photoslibrary"):
            os.mkdir(os.path.join(path, "originals"))
            path = os.path.join(path, "originals")
        folders.append(path)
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
