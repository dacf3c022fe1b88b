#!/usr/bin/env bash
# Duplicate benchmark: the duplicate phase of a scan against jdupes, rmlint and fdupes on one
# generated tree (bench/dupes/make_tree.py), with a cold and a warm data cache, as ratios;
# our groups are checked against jdupes' (they must match). Then a re-run with the hash
# cache against the first run, and the full-hash throughput on one 4 GiB file against
# b3sum --num-threads 1.
#
#   bench/dupes/run.sh [TREE_DIR] [FILES] [BUILD_DIR]
#
# Peers: apt-get install jdupes rmlint fdupes b3sum time bc. "Cold" drops the cached data
# pages of every file of the tree (posix_fadvise DONTNEED) before the run; folder and inode
# metadata stay cached for every tool alike. Our time is the "duplicates" stage of a real
# scan (CV_TRACE), the peers' is their whole run, which includes their own walk; our whole
# scan (walk and duplicates) is shown beside it. Then the early-difference tree
# (bench/dupes/make_early_tree.py: most files share their length but not their first bytes),
# warm: our whole scan with duplicates against jdupes, five turns each, and our whole process
# beside it. BIG=0 leaves out the 4 GiB hash.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
top="$here/../.."
tree="${1:-${TMPDIR:-/tmp}/plenko-bench-dupes}"
files="${2:-100000}"
build="${3:-$top/build}"
cvq="$build/tools/cvq"
helper="$build/bench/bench_dupes"
timer="$build/bench/bench_scan"
for b in "$cvq" "$helper" "$timer"; do [ -x "$b" ] || { echo "missing $b: build first"; exit 1; }; done
for t in jdupes rmlint fdupes bc python3 $([ "${BIG:-1}" = 0 ] || echo b3sum); do
  command -v "$t" >/dev/null || { echo "missing $t (apt-get install jdupes rmlint fdupes b3sum bc)"; exit 1; }
done

if [ ! -f "$tree.generated-$files" ]; then
  rm -rf "$tree" "$tree".generated-*
  python3 "$here/make_tree.py" "$tree" "$files"
  touch "$tree.generated-$files"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
db="$work/bench.sqlite"

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
cold() { "$helper" evict "$tree" >/dev/null; }
warm() { find "$tree" -type f -exec cat {} + >/dev/null; }
timeit() {  # command... -> seconds
  local s e
  s=$(now); "$@" >/dev/null 2>&1; e=$(now)
  echo "$e - $s" | bc -l
}
# One scan with duplicates on; prints "duplicates-seconds whole-scan-seconds".
scan() {
  local s e d
  s=$(now)
  d=$(CV_TRACE=1 "$cvq" --db "$db" --scan "$tree" --opts '{"last_used":false,"dupes":true}' --wait 2>&1 >/dev/null |
    sed -n 's/^\[trace\] duplicates: \([0-9.]*\)s$/\1/p')
  e=$(now)
  echo "$d $(echo "$e - $s" | bc -l)"
}
fresh() { rm -f "$db" "$db-wal" "$db-shm"; }

echo "cores: $(nproc), load: $(uptime | sed 's/.*load average: //')"
echo "tree: $(find "$tree" -type f | wc -l) names, $(du -sh "$tree" | cut -f1)"

# Cold cache: one run each.
fresh; cold; read -r us_cold us_cold_all <<<"$(scan)"
read -r us_rerun us_rerun_all <<<"$(scan)"   # same index: every answer from the hash cache
cold; jd_cold=$(timeit jdupes -r -q "$tree")
cold; rm_cold=$(timeit rmlint -o fdupes:"$work/rmlint.txt" "$tree")
cold; fd_cold=$(timeit fdupes -r -q "$tree")

# Warm cache: median of three (fdupes: one run).
warm
us_warm=(); us_warm_all=()
for _ in 1 2 3; do fresh; read -r a b <<<"$(scan)"; us_warm+=("$a"); us_warm_all+=("$b"); done
us_w=$(printf '%s\n' "${us_warm[@]}" | median)
us_w_all=$(printf '%s\n' "${us_warm_all[@]}" | median)
reruns=(); for _ in 1 2 3; do read -r a _ <<<"$(scan)"; reruns+=("$a"); done
us_rerun_w=$(printf '%s\n' "${reruns[@]}" | median)
jd_w=$(for _ in 1 2 3; do timeit jdupes -r -q "$tree"; done | median)
rm_w=$(for _ in 1 2 3; do timeit rmlint -o fdupes:"$work/rmlint.txt" "$tree"; done | median)
fd_w=$(timeit fdupes -r -q "$tree")

jdupes -r -q "$tree" >"$work/jdupes.txt"
groups=$(python3 "$here/compare_groups.py" "$db" "$work/jdupes.txt" || true)
rm_groups=$(python3 "$here/compare_groups.py" "$db" "$work/rmlint.txt" || true)

ratio() { echo "$1 / $2" | bc -l; }
row() {  # label cold warm
  printf "%-22s %8.2f s %8.2f s   ours is %5.1fx / %5.1fx faster (duplicate phase), %5.1fx / %5.1fx (whole scan)\n" \
    "$1" "$2" "$3" "$(ratio "$2" "$us_cold")" "$(ratio "$3" "$us_w")" "$(ratio "$2" "$us_cold_all")" "$(ratio "$3" "$us_w_all")"
}
echo
printf "%-22s %10s %10s\n" "" "cold" "warm"
printf "%-22s %8.2f s %8.2f s   (whole scan %.2f s / %.2f s)\n" "plenko duplicates" "$us_cold" "$us_w" "$us_cold_all" "$us_w_all"
row "jdupes -r -q" "$jd_cold" "$jd_w"
row "rmlint" "$rm_cold" "$rm_w"
row "fdupes -r -q" "$fd_cold" "$fd_w"
echo "re-run with the hash cache: $us_rerun s after the cold run = $(printf %.3f "$(ratio "$us_rerun" "$us_cold")")x;" \
  "$us_rerun_w s warm = $(printf %.3f "$(ratio "$us_rerun_w" "$us_w")")x of a warm first run"
echo "against jdupes: $groups"
echo "against rmlint: $rm_groups"

# The early-difference tree, warm: whole scans with duplicates (fresh index) against jdupes.
early="$tree-early"
if [ ! -f "$early.generated" ]; then
  rm -rf "$early"
  python3 "$here/make_early_tree.py" "$early"
  touch "$early.generated"
fi
warm_early() { find "$early" -type f -exec cat {} + >/dev/null; }
edb="$work/early.sqlite"
# Prints "scan-seconds process-seconds": the scan with duplicates as bench_scan times it, and the
# whole process (start, creating the index, the scan, the checkpoint, the exit).
early_scan() {
  local s e d
  rm -f "$edb" "$edb-wal" "$edb-shm"
  s=$(now)
  d=$("$timer" "$edb" "$early" '{"last_used":false,"dupes":true}' | cut -d' ' -f1)
  e=$(now)
  echo "$d $(echo "$e - $s" | bc -l)"
}
warm_early
# Ours and jdupes' runs take turns, so that a change of the machine's load falls on both alike.
e_runs=(); e_procs=(); e_jds=()
for _ in 1 2 3 4 5; do
  read -r a b <<<"$(early_scan)"; e_runs+=("$a"); e_procs+=("$b")
  e_jds+=("$(timeit jdupes -r -q "$early")")
done
e_us=$(printf '%s\n' "${e_runs[@]}" | median)
e_proc=$(printf '%s\n' "${e_procs[@]}" | median)
e_jd=$(printf '%s\n' "${e_jds[@]}" | median)
jdupes -r -q "$early" >"$work/jdupes-early.txt"
e_groups=$(python3 "$here/compare_groups.py" "$edb" "$work/jdupes-early.txt" || true)
echo
echo "early-difference tree: $(find "$early" -type f | wc -l) files, $(du -sh "$early" | cut -f1)," \
  "load $(uptime | sed 's/.*load average: //')"
printf "plenko scan + duplicates %6.3f s, jdupes -r -q %6.3f s (warm) = %.2fx jdupes (goal <= 0.5)\n" \
  "$e_us" "$e_jd" "$(ratio "$e_us" "$e_jd")"
printf "plenko whole process (new index, scan, checkpoint, exit) %6.3f s = %.2fx jdupes\n" \
  "$e_proc" "$(ratio "$e_proc" "$e_jd")"
echo "against jdupes: $e_groups"
[ "${BIG:-1}" = 0 ] && exit 0

# Full-hash throughput on one 4 GiB file, warm cache, median of three.
big="$tree-big/big.bin"
if [ ! -f "$big" ] || [ "$(stat -c %s "$big")" -ne 4294967296 ]; then
  mkdir -p "$(dirname "$big")"
  head -c 4294967296 /dev/urandom >"$big"
fi
cat "$big" >/dev/null
ref=$(b3sum --num-threads 1 --no-names "$big")
mine=$("$helper" hash "$big" | cut -d' ' -f1)
t_b3=$(for _ in 1 2 3; do timeit b3sum --num-threads 1 --no-names "$big"; done | median)
t_us=$(for _ in 1 2 3; do "$helper" hash "$big" | cut -d' ' -f2; done | median)
printf "4 GiB full hash: b3sum --num-threads 1 %.2f s (%.2f GB/s), ours %.2f s (%.2f GB/s) = %.2fx its throughput, digest %s\n" \
  "$t_b3" "$(echo "4.294967296 / $t_b3" | bc -l)" "$t_us" "$(echo "4.294967296 / $t_us" | bc -l)" \
  "$(ratio "$t_b3" "$t_us")" "$([ "$ref" = "$mine" ] && echo "equal" || echo "DIFFERENT")"
