#!/usr/bin/env bash
# Scan benchmark: a whole scan into the index against du, gdu and ncdu on one generated
# tree, warm cache; then rescans of the same index with nothing changed and after 2 % of
# the files were changed, added or removed. Runs alternate with their peer (ours, du, ours,
# du, ..., then gdu and ncdu the same way), PAIRS pairs each, so that a change of the load
# hits both sides of a pair; each figure is the median with the lowest and highest run, and
# each ratio the median of the pairs' ratios. Checks the byte totals against du after the
# first scan and after a 2 % rescan, and prints the phase trace of one run of each kind.
# COLD=1 times first scans only, each run (ours and every peer's) after the page cache was
# written back and dropped, so that every listing and statx reads the disk; it needs root.
# After each warm first scan the floor program (floor.cpp) writes the same rows again into a
# new index, with the scan's statement and settings, and builds the same indexes: the
# writer's file rows and the whole first scan are compared with it. SUMMARY=FILE appends one
# line of medians to FILE (both.sh compares two trees with it).
#
#   bench/scan/run.sh [TREE_DIR] [FILES] [DIRS]      PAIRS=5 by default, COLD=0
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
top="$here/../.."
tree="${1:-${TMPDIR:-/tmp}/plenko-bench-tree}"
files="${2:-500000}"
dirs="${3:-50000}"
pairs="${PAIRS:-5}"
cold="${COLD:-0}"
cvq="${CVQ:-$top/build/tools/cvq}"
timer="${BENCH_SCAN:-$top/build/bench/bench_scan}"
floor="${BENCH_FLOOR:-$top/build/bench/bench_scan_floor}"
summary="${SUMMARY:-}"
[ -x "$cvq" ] && [ -x "$timer" ] && [ -x "$floor" ] || { echo "build first (scripts/build)"; exit 1; }
for t in du bc python3 /usr/bin/time; do command -v "$t" >/dev/null || { echo "missing $t (apt-get install coreutils bc time)"; exit 1; }; done
# The peers beside du that are installed; a missing one is left out and named.
peers=()
for t in gdu ncdu; do
  if command -v "$t" >/dev/null; then peers+=("$t"); else echo "leaving out $t (not installed: apt-get install $t)"; fi
done
[ "$pairs" -ge 1 ] 2>/dev/null || { echo "PAIRS must be a positive number"; exit 1; }
if [ "$cold" = 1 ] && [ ! -w /proc/sys/vm/drop_caches ]; then
  echo "COLD=1 drops the page cache: run as root"; exit 1
fi

if [ ! -f "$tree/.generated-$files-$dirs" ]; then
  rm -rf "$tree"
  python3 "$here/make_tree.py" "$tree" "$files" "$dirs"
  touch "$tree/.generated-$files-$dirs"
fi
[ "$cold" = 1 ] || du -s "$tree" >/dev/null  # warm the cache

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/bench.sqlite"
opts='{"dupes":false}'
samples="$work/samples"
: >"$samples"
load_before="$(uptime | sed 's/.*load average: //')"

now() { date +%s.%N; }
# Before each timed run: nothing when warm; when cold, the page cache written back and dropped.
settle() {
  if [ "$cold" = 1 ]; then sync; echo 3 >/proc/sys/vm/drop_caches; fi
}
# One run of a peer: records its wall time under `key`.
peer() {  # key, command...
  local key="$1" s e
  shift
  settle
  s=$(now); "$@" >/dev/null 2>&1; e=$(now)
  echo "$key $(echo "$e - $s" | bc -l)" >>"$samples"
}
fresh() { rm -f "$db" "$db-wal" "$db-shm"; }
# One scan into the index as it is, recorded under `key`: the seconds until the scan
# reported its end, and the whole process (opening the index and the upkeep after the end
# included) under key.process.
ours() {  # key
  local s e line
  settle
  s=$(now); line=$(CV_TRACE=1 "$timer" "$db" "$tree" "$opts" 2>"$work/trace"); e=$(now)
  echo "$1 ${line%% *}" >>"$samples"
  echo "$1.process $(echo "$e - $s" | bc -l)" >>"$samples"
  # The writer's phases, from its trace.
  sed -n -e "s/^\[trace\] writer: file rows: \(.*\)s$/$1.rows \1/p" \
    -e "s/^\[trace\] writer: of which on the processor: \(.*\)s$/$1.rows_cpu \1/p" \
    -e "s/^\[trace\] build indexes: \(.*\)s$/$1.index \1/p" "$work/trace" >>"$samples"
}
# SQLite's own cost for the rows of the index just written: insert, index build, commit.
floor_of() {  # key
  local out insert index commit insert_cpu
  out=$("$floor" "$db" "$work/floor.sqlite")
  rm -f "$work/floor.sqlite" "$work/floor.sqlite-wal" "$work/floor.sqlite-shm"
  read -r _ insert _ index _ commit _ _ _ insert_cpu <<<"$out"
  echo "$1.insert $insert" >>"$samples"
  echo "$1.insert_cpu $insert_cpu" >>"$samples"
  echo "$1.index $index" >>"$samples"
  echo "$1.all $(echo "$insert + $index + $commit" | bc -l)" >>"$samples"
}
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

# First scans, each pair: ours from an empty index, then the peer.
for _ in $(seq "$pairs"); do
  fresh; ours first.du; [ "$cold" = 1 ] || floor_of floor; peer du du -s "$tree"
  for p in "${peers[@]}"; do
    fresh; ours "first.$p"
    case "$p" in
      gdu) peer gdu gdu -n -p -s "$tree" ;;
      ncdu) peer ncdu ncdu -0 -o /dev/null "$tree" ;;
    esac
  done
done
if [ "$cold" = 1 ]; then
  fresh; settle; trace_of "a cold first scan" "$timer" "$db" "$tree" "$opts"
  first_totals=$(totals_line "after a cold first scan")
else
  fresh
  rss_kb=$( { /usr/bin/time -f "%M" "$timer" "$db" "$tree" "$opts" >/dev/null; } 2>&1 | tail -1)
  fresh; trace_of "a first scan" "$timer" "$db" "$tree" "$opts"
  first_totals=$(totals_line "after the first scan")

  # Nothing changed: the index of the first scan, scanned again, each run beside du.
  for _ in $(seq "$pairs"); do ours same; peer du.same du -s "$tree"; done
  trace_of "an unchanged rescan" "$timer" "$db" "$tree" "$opts"
  rescan_rss_kb=$( { /usr/bin/time -f "%M" "$timer" "$db" "$tree" "$opts" >/dev/null; } 2>&1 | tail -1)

  # 2 %: each run changes other files, is timed beside du, and is undone (and the index
  # brought back).
  for seed in $(seq "$((pairs + 1))"); do
    python3 "$here/mutate.py" apply "$tree" 0.02 "$seed" "$work/undo.json" >"$work/mutated.txt"
    du -s "$tree" >/dev/null
    if [ "$seed" -gt "$pairs" ]; then
      trace_of "a 2 % rescan" "$timer" "$db" "$tree" "$opts"
      changed_totals=$(totals_line "after a 2 % rescan")
    else
      ours two; peer du.two du -s "$tree"
    fi
    python3 "$here/mutate.py" revert "$work/undo.json"
    "$timer" "$db" "$tree" "$opts" >/dev/null
  done
fi

echo "cores: $(nproc); load average before: $load_before, after: $(uptime | sed 's/.*load average: //')"
echo "tree: $(find "$tree" -type f | wc -l) names$([ "$cold" = 1 ] && echo ', cold: the page cache dropped before each run' || echo "; 2 % change: $(cat "$work/mutated.txt")")"
echo "$pairs pairs each, ours first in each pair; median (lowest-highest), ratios the median of the pairs'"
python3 - "$samples" <<'EOF'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    key, value = line.split()
    runs.setdefault(key, []).append(float(value))

def spread(v):
    return f"{statistics.median(v):6.3f} s ({min(v):.3f}-{max(v):.3f})"

def ratio(a, b):
    r = [x / y for x, y in zip(runs[a], runs[b])]
    return f"{statistics.median(r):.2f}x ({min(r):.2f}-{max(r):.2f})"

rows = [
    ("first scan", "first.du", "du", "du -s", "du -s", None),
    ("first scan", "first.gdu", "gdu", "gdu -n -p -s", "gdu", None),
    ("first scan", "first.ncdu", "ncdu", "ncdu -0", "ncdu", None),
    ("unchanged rescan", "same", "du.same", "du -s", "du -s", "<= 0.45"),
    ("2 % rescan", "two", "du.two", "du -s", "du -s", "<= 1.0"),
]
for label, us, peer, peer_label, short, goal in rows:
    if peer not in runs:
        continue
    print(f"{label:17s} {spread(runs[us])}   whole process {spread(runs[us + '.process'])}")
    print(f"  {peer_label:15s} {spread(runs[peer])}")
    print(f"  = {ratio(us, peer)} {short}" + (f" (goal {goal})" if goal else "") +
          f", whole process {ratio(us + '.process', peer)}")
if "floor.all" in runs:
    # The floor ran right after each first scan, on its rows: the pairs are of one run.
    # A build whose trace has no processor time leaves that out.
    cpu = "first.du.rows_cpu" in runs
    print(f"floor: insert {spread(runs['floor.insert'])}, processor {spread(runs['floor.insert_cpu'])}")
    print(f"  index build {spread(runs['floor.index'])}; insert + index + commit {spread(runs['floor.all'])}")
    print(f"writer file rows {spread(runs['first.du.rows'])}" +
          (f", processor {spread(runs['first.du.rows_cpu'])}" if cpu else ""))
    print(f"  = {ratio('first.du.rows', 'floor.insert')} the floor's insert (goal <= 1.3)" +
          (f", processor {ratio('first.du.rows_cpu', 'floor.insert_cpu')}" if cpu else ""))
    print(f"build indexes {spread(runs['first.du.index'])} = {ratio('first.du.index', 'floor.index')} the floor's")
    print(f"first scan to done = {ratio('first.du', 'floor.all')} the floor's insert + index + commit (goal <= 1.25)")
EOF
echo "$first_totals"
if [ "$cold" != 1 ]; then
  echo "$changed_totals"
  echo "peak memory: first scan $((rss_kb / 1024)) MiB, rescan $((rescan_rss_kb / 1024)) MiB" \
    "= $(awk "BEGIN {printf \"%.2f\", $rescan_rss_kb / $rss_kb}")x (goal <= 1.6)"
fi
if [ -n "$summary" ]; then
  # The file count, the medians of the first scan, the rescans and the floor, peak memory in KiB.
  python3 - "$samples" "$files" "${rss_kb:-0}" "${rescan_rss_kb:-0}" >>"$summary" <<'EOF'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    key, value = line.split()
    runs.setdefault(key, []).append(float(value))
med = lambda k: statistics.median(runs[k]) if k in runs else 0.0
print(sys.argv[2], *(f"{k}={med(k):.4f}" for k in ["first.du", "same", "two", "floor.all", "first.du.rows"]),
      f"rss_first={sys.argv[3]}", f"rss_rescan={sys.argv[4]}")
EOF
fi
