#!/usr/bin/env bash
# Scan benchmark: a whole scan into the index against du, gdu and ncdu on one generated
# tree, warm cache, median of three runs each; then rescans of the same index with nothing
# changed and after 2 % of the files were changed, added or removed. Checks the byte totals
# against du after the first scan and after a 2 % rescan, and prints the phase trace of one
# run of each kind.
#
#   bench/scan/run.sh [TREE_DIR] [FILES] [DIRS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$here/../.."
tree="${1:-${TMPDIR:-/tmp}/plenko-bench-tree}"
files="${2:-500000}"
dirs="${3:-50000}"
cvq="${CVQ:-$top/build/tools/cvq}"
timer="${BENCH_SCAN:-$top/build/bench/bench_scan}"
[ -x "$cvq" ] && [ -x "$timer" ] || { echo "build first (scripts/build)"; exit 1; }
for t in du gdu ncdu /usr/bin/time; do command -v "$t" >/dev/null || { echo "missing $t (apt-get install gdu ncdu time)"; exit 1; }; done

if [ ! -f "$tree/.generated-$files-$dirs" ]; then
  rm -rf "$tree"
  python3 "$here/make_tree.py" "$tree" "$files" "$dirs"
  touch "$tree/.generated-$files-$dirs"
fi
du -s "$tree" >/dev/null  # warm the cache

median() { sort -n | sed -n 2p; }
timeit() {  # command... -> seconds (median of 3)
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    echo "$e - $s" | bc -l
  done | median
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/bench.sqlite"
opts='{"dupes":false}'
fresh() { rm -f "$db" "$db-wal" "$db-shm"; }
# One scan into the index as it is; prints the seconds until the scan reported its end.
scan_once() { "$timer" "$db" "$tree" "$opts" | cut -d' ' -f1; }
first_scan() { fresh; scan_once; }
trace_of() {  # label, then the command whose trace is shown
  local label="$1"; shift
  echo "trace of $label:"
  CV_TRACE=1 "$@" 2>&1 >/dev/null | sed -n 's/^\[trace\] /  /p'
}
totals_line() {
  local ours our_bytes our_files du_bytes dir_bytes
  ours=$("$cvq" --db "$db" '{"op":"roots"}' | python3 -c 'import json,sys; r=json.load(sys.stdin)["ok"][0]; print(r["size"], r["fileCount"])')
  read -r our_bytes our_files <<<"$ours"
  du_bytes=$(du -sB1 "$tree" | cut -f1)
  # du counts the folders' own blocks; the index counts files only.
  dir_bytes=$(find "$tree" -type d -printf '%b\n' | awk '{s += $1 * 512} END {printf "%d", s}')
  echo "bytes $1: index $our_bytes ($our_files files), du -sB1 $du_bytes minus folder blocks $dir_bytes = $((du_bytes - dir_bytes))" \
    "$([ "$our_bytes" -eq $((du_bytes - dir_bytes)) ] && echo '(equal)' || echo '(DIFFERENT)')"
}

t_du=$(timeit du -s "$tree")
t_gdu=$(timeit gdu -n -p -s "$tree")
t_ncdu=$(timeit ncdu -0 -o /dev/null "$tree")
t_us=$(for _ in 1 2 3; do first_scan; done | median)
rss_kb=$( { /usr/bin/time -f "%M" "$timer" "$db" "$tree" "$opts" >/dev/null; } 2>&1 | tail -1)
fresh; trace_of "a first scan" "$timer" "$db" "$tree" "$opts"
first_totals=$(totals_line "after the first scan")

# Nothing changed: the index of the first scan, scanned again.
t_same=$(for _ in 1 2 3; do scan_once; done | median)
trace_of "an unchanged rescan" "$timer" "$db" "$tree" "$opts"
rescan_rss_kb=$( { /usr/bin/time -f "%M" "$timer" "$db" "$tree" "$opts" >/dev/null; } 2>&1 | tail -1)

# 2 %: each run changes other files, is timed, and is undone (and the index brought back).
t2=()
for seed in 1 2 3 4; do
  python3 "$here/mutate.py" apply "$tree" 0.02 "$seed" "$work/undo.json" >"$work/mutated.txt"
  du -s "$tree" >/dev/null
  if [ "$seed" = 4 ]; then
    trace_of "a 2 % rescan" "$timer" "$db" "$tree" "$opts"
    changed_totals=$(totals_line "after a 2 % rescan")
  else
    t2+=("$(scan_once)")
  fi
  python3 "$here/mutate.py" revert "$work/undo.json"
  scan_once >/dev/null
done
t_two=$(printf '%s\n' "${t2[@]}" | median)

ratio() { echo "$1 / $2" | bc -l; }
echo "cores: $(nproc), load: $(uptime | sed 's/.*load average: //')"
echo "tree: $(find "$tree" -type f | wc -l) names; 2 % change: $(cat "$work/mutated.txt")"
printf "du -s              %6.3f s\n" "$t_du"
printf "gdu -n -p -s       %6.3f s\n" "$t_gdu"
printf "ncdu -0            %6.3f s\n" "$t_ncdu"
printf "plenko first scan  %6.3f s   = %.2fx du -s (goal <= 2), %.2fx gdu, %.2fx ncdu\n" "$t_us" \
  "$(ratio "$t_us" "$t_du")" "$(ratio "$t_us" "$t_gdu")" "$(ratio "$t_us" "$t_ncdu")"
printf "unchanged rescan   %6.3f s   = %.2fx du -s (goal <= 0.6)\n" "$t_same" "$(ratio "$t_same" "$t_du")"
printf "2 %% rescan         %6.3f s   = %.2fx du -s (goal <= 0.8)\n" "$t_two" "$(ratio "$t_two" "$t_du")"
echo "$first_totals"
echo "$changed_totals"
echo "peak memory: first scan $((rss_kb / 1024)) MiB, rescan $((rescan_rss_kb / 1024)) MiB"
