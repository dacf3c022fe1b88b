#!/usr/bin/env python3
"""Compares the duplicate groups in an index with those a peer tool printed (groups of
paths separated by blank lines, as `jdupes -r -q` and `fdupes -r -q` print them).
Both sides become sets of files identified by (device, inode), so hard-linked names
count as one file; empty files are left out (they are never copies worth reporting, and
some tools list them as a group of their own), and groups left with fewer than two files
are dropped.
Exit 0 when the groups are equal."""
import os
import sqlite3
import sys


def normalise(groups):
    out = set()
    for g in groups:
        stats = [os.lstat(p) for p in g]
        files = frozenset((st.st_dev, st.st_ino) for st in stats if st.st_size > 0)
        if len(files) >= 2:
            out.add(files)
    return out


def ours(db):
    con = sqlite3.connect(db)
    by_group = {}
    for gid, path in con.execute("SELECT m.group_id, f.path FROM dup_members m JOIN files f ON f.id = m.file_id"):
        by_group.setdefault(gid, []).append(path)
    return normalise(by_group.values())


def theirs(listing):
    groups, cur = [], []
    with open(listing, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            if line:
                cur.append(line)
            elif cur:
                groups.append(cur)
                cur = []
    if cur:
        groups.append(cur)
    return normalise(groups)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compare_groups.py INDEX.sqlite PEER_LISTING")
    a, b = ours(sys.argv[1]), theirs(sys.argv[2])
    files = lambda s: sum(len(g) for g in s)
    print(f"groups: ours {len(a)} ({files(a)} files), peer {len(b)} ({files(b)} files), "
          f"{'EQUAL' if a == b else 'DIFFERENT'}")
    if a != b:
        print(f"  only ours: {len(a - b)}, only peer: {len(b - a)}")
        sys.exit(1)


if __name__ == "__main__":
    main()
