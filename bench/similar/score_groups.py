#!/usr/bin/env python3
"""Scores similar-photo groups against the set's truth, pair by pair.

  score_groups.py TRUTH.tsv GROUPS [--lines]

GROUPS is "<group>\\t<path>" lines (bench_similar), or with --lines one group per line of
space-separated paths (findimagedupes). Prints precision and recall over every pair of files,
then per variant: the pairs joining a base's original with that variant (recall), and the
found pairs that involve a file of that variant (precision). The distractor row counts found
pairs inside a distractor pair, which are all wrong; the distinct row (make_lowdetail.py's set)
counts the pictures of no group that were put in one. "pixel-pairs" tells whether the found
pairs are exactly the pairs among original, PNG and WebP of each base."""
import itertools
import sys
from collections import defaultdict


def main():
    truth_path, groups_path = sys.argv[1], sys.argv[2]
    by_lines = "--lines" in sys.argv[3:]
    group_of, variant_of = {}, {}
    for line in open(truth_path):
        path, group, variant = line.rstrip("\n").split("\t")
        group_of[path], variant_of[path] = group, variant

    found = defaultdict(list)
    with open(groups_path) as f:
        for n, line in enumerate(f):
            line = line.rstrip("\n")
            if not line:
                continue
            if by_lines:
                for path in line.split(" "):
                    found[n].append(path)
            else:
                g, path = line.split("\t", 1)
                found[g].append(path)

    def pair(a, b):
        return (a, b) if a < b else (b, a)

    predicted = set()
    for members in found.values():
        members = [m for m in members if m in group_of]
        for a, b in itertools.combinations(sorted(set(members)), 2):
            predicted.add(pair(a, b))
    members_of = defaultdict(list)
    for path, group in group_of.items():
        members_of[group].append(path)
    actual = set()
    for members in members_of.values():
        for a, b in itertools.combinations(sorted(members), 2):
            actual.add(pair(a, b))

    def ratio(a, b):
        return a / b if b else float("nan")

    hit = predicted & actual
    print(f"pairs: found {len(predicted)}, true {len(actual)}, "
          f"precision {ratio(len(hit), len(predicted)):.3f}, recall {ratio(len(hit), len(actual)):.3f}")
    originals = {group_of[p]: p for p, v in variant_of.items() if v == "original"}
    variants = sorted({v for v in variant_of.values() if v not in ("original", "distractor", "distinct")})
    for v in variants:
        wanted = {pair(originals[group_of[p]], p) for p, vv in variant_of.items() if vv == v}
        involving = {q for q in predicted if variant_of[q[0]] == v or variant_of[q[1]] == v}
        good = {q for q in involving if q in actual}
        print(f"  {v:<10} recall {ratio(len(wanted & predicted), len(wanted)):.3f}  "
              f"precision {ratio(len(good), len(involving)):.3f}")
    wrong = {q for q in predicted if variant_of[q[0]] == "distractor" and variant_of[q[1]] == "distractor"
             and group_of[q[0]][:-1] == group_of[q[1]][:-1]}
    print(f"  distractor pairs joined: {len(wrong)} of {sum(1 for v in variant_of.values() if v == 'distractor') // 2}")
    distinct = {p for p, v in variant_of.items() if v == "distinct"}
    if distinct:
        grouped = {p for q in predicted for p in q if p in distinct}
        print(f"  distinct pictures grouped: {len(grouped)} of {len(distinct)}")
    twins = set()
    for members in members_of.values():
        lossless = sorted(p for p in members if variant_of[p] in ("original", "png", "webp"))
        for a, b in itertools.combinations(lossless, 2):
            twins.add(pair(a, b))
    print(f"  pixel-pairs exact: {'yes' if predicted == twins else 'no'} "
          f"({len(predicted & twins)} of {len(twins)} found, {len(predicted - twins)} others)")


if __name__ == "__main__":
    main()
