#!/usr/bin/env bash
# Compares the start-up of two Plenko binaries in turns (A B A B …): PAIRS rounds (default 5) of
# bench/startup/run.sh --runs 1 for each, then, for every profile, the median first frame and
# resident memory of each with their range (min-max). A is this checkout's build unless given.
#
#   bench/startup/compare.sh --before PATH [--after PATH] [--pairs N] [run.sh options…]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
before=""
after="$here/../../build/Plenko/plenko"
pairs=5
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before="$(realpath "$2")"; shift 2 ;;
    --after) after="$(realpath "$2")"; shift 2 ;;
    --pairs) pairs="$2"; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) pass+=("$1"); shift ;;
  esac
done
[ -n "$before" ] || { echo "compare.sh: --before PATH names the binary to compare with" >&2; exit 2; }
figures="$(mktemp)"
trap 'rm -f "$figures"' EXIT
for round in $(seq "$pairs"); do
  for side in before after; do
    binary="$before"
    [ "$side" = after ] && binary="$after"
    echo "== round $round: $side ($(uptime | sed 's/.*load average: //'))" >&2
    "$here/run.sh" --runs 1 --raw --plenko "$binary" "${pass[@]}" | grep -v '^==' | sed "s/^/$side /" >>"$figures"
  done
done
echo "$(nproc) cores; load at the end: $(uptime | sed 's/.*load average: //')"
# label side: median (min-max) of a column
python3 - "$figures" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
labels = list(dict.fromkeys(r[1] for r in rows))
def cell(side, label, col, fmt):
    v = [float(r[col]) for r in rows if r[0] == side and r[1] == label]
    return f"{fmt.format(statistics.median(v))} ({fmt.format(min(v))}-{fmt.format(max(v))})"
print("| profile | first frame before | after | resident MB before | after |")
print("|---|---|---|---|---|")
for label in labels:
    print(f"| {label.replace('_', ' ')} | {cell('before', label, 2, '{:.2f}')} s | {cell('after', label, 2, '{:.2f}')} s"
          f" | {cell('before', label, 3, '{:.0f}')} | {cell('after', label, 3, '{:.0f}')} |")
PY
