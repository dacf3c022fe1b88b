#!/usr/bin/env bash
# Scan benchmark: a whole scan into the index against du, gdu and ncdu on one generated
# tree, warm cache, median of three runs each; checks the byte totals against du.
#
#   bench/scan/run.sh [TREE_DIR] [FILES] [DIRS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$here/../.."
tree="${1:-${TMPDIR:-/tmp}/plenko-bench-tree}"
files="${2:-500000}"
dirs="${3:-50000}"
cvq="${CVQ:-$top/build/tools/cvq}"
[ -x "$cvq" ] || { echo "build first (scripts/build)"; exit 1; }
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

db="$(mktemp -d)/bench.sqlite"
scan() { rm -f "$db" "$db-wal" "$db-shm"; "$cvq" --db "$db" --scan "$tree" --opts '{"dupes":false}' --wait; }

t_du=$(timeit du -s "$tree")
t_gdu=$(timeit gdu -n -p -s "$tree")
t_ncdu=$(timeit ncdu -0 -o /dev/null "$tree")
t_us=$(timeit scan)

rss_kb=$( { /usr/bin/time -f "%M" bash -c "$(declare -f scan); db='$db' cvq='$cvq' tree='$tree'; scan" >/dev/null; } 2>&1 | tail -1)
ours=$("$cvq" --db "$db" '{"op":"roots"}' | python3 -c 'import json,sys; r=json.load(sys.stdin)["ok"][0]; print(r["size"], r["fileCount"])')
read -r our_bytes our_files <<<"$ours"
du_bytes=$(du -sB1 "$tree" | cut -f1)
# du counts the folders' own blocks; the index counts files only.
dir_bytes=$(find "$tree" -type d -printf '%b\n' | awk '{s += $1 * 512} END {printf "%d", s}')

echo "cores: $(nproc)"
echo "tree: $our_files files indexed"
printf "du -s          %6.2f s\n" "$t_du"
printf "gdu -n -p -s   %6.2f s\n" "$t_gdu"
printf "ncdu -0        %6.2f s\n" "$t_ncdu"
printf "plenko scan    %6.2f s   = %.2fx du, %.2fx gdu, %.2fx ncdu\n" "$t_us" \
  "$(echo "$t_us / $t_du" | bc -l)" "$(echo "$t_us / $t_gdu" | bc -l)" "$(echo "$t_us / $t_ncdu" | bc -l)"
echo "bytes: index $our_bytes, du -sB1 $du_bytes minus folder blocks $dir_bytes = $((du_bytes - dir_bytes))" \
  "$([ "$our_bytes" -eq $((du_bytes - dir_bytes)) ] && echo '(equal)' || echo '(DIFFERENT)')"
echo "peak memory: $((rss_kb / 1024)) MiB, $(echo "$rss_kb * 1024 / $our_files" | bc) bytes per file"
