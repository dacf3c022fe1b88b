#!/usr/bin/env bash
# Self-test benchmark: one isolated run of the built-in self-test (scripts/selftest, a profile
# of its own) on 2 cores and on 8, with the wall time of each group taken from the moment its
# console lines appear (a group's time runs from the previous group's last check to its own
# last). No peer: the figure to watch is the whole run, which CI does twice.
#
#   bench/selftest/run.sh [--small-fixtures] [PLENKO] [CORES...]  (default: build/Plenko/plenko, 2 8)
#
# --small-fixtures times the run with the shorter clips and smaller photos of the test suite's
# run with models.
# Needs taskset (util-linux) and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
fixtures=()
if [[ "${1:-}" == --small-fixtures ]]; then
  fixtures=(--small-fixtures)
  shift
fi
plenko="${1:-$here/../../build/Plenko/plenko}"
shift || true
cores=("$@")
[ ${#cores[@]} -gt 0 ] || cores=(2 8)
[ -x "$plenko" ] || { echo "missing $plenko: build first"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "machine: $(nproc) cores, load: $(uptime | sed 's/.*load average: //')"

for n in "${cores[@]}"; do
  last=$(($(nproc) - 1))
  [ "$n" -le "$(nproc)" ] || { echo "skipping $n cores: only $(nproc) here"; continue; }
  start=$(date +%s.%N)
  taskset -c "0-$((n - 1 < last ? n - 1 : last))" "$here/../../scripts/selftest" "${fixtures[@]}" "$work/report-$n.json" "$plenko" |
    while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$work/lines-$n.txt" || true
  echo "== $n cores"
  python3 - "$start" "$work/lines-$n.txt" <<'EOF'
import sys
start = float(sys.argv[1])
# The first check of each group, in run order.
groups = [
    ("scan, index, rules, Trash, sheet", "nested scan locations merge"),
    ("shrink history, replace, undo", "Compress photo → "),
    ("HDR video", "HEVC keeps HDR"),
    ("video options", "HEVC (MP4) VBR 1500 kbps"),
    ("photo options", "Lossless "),
    ("metadata", "Shrink keeps all metadata: "),
    ("audio", "Shrink Media takes audio"),
    ("documents: PDF and Office", "PDF "),
    ("documents: archives and text", "zip → tar.xz"),
    ("documents: folder archive", "Folders can be archived"),
    ("export", "CSV export"),
]
times, current, mark = {}, 0, start
for line in open(sys.argv[2], encoding="utf-8"):
    stamp, _, text = line.rstrip("\n").partition(" ")
    if not (text.startswith("[PASS] ") or text.startswith("[FAIL] ")):
        continue
    name = text[7:]
    # A check opens the next group that it begins, never an earlier one.
    for k in range(current + 1, len(groups)):
        if name.startswith(groups[k][1]):
            current = k
            break
    label = groups[current][0]
    times[label] = times.get(label, 0.0) + float(stamp) - mark
    mark = float(stamp)
total = mark - start
for label, _ in groups:
    if label in times:
        print(f"  {label:34s} {times[label]:7.1f} s")
print(f"  {'whole run':34s} {total:7.1f} s")
EOF
  grep -h '^[0-9.]* SELFTEST' "$work/lines-$n.txt" | cut -d' ' -f2- || true
done
