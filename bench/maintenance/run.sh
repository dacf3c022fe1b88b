#!/usr/bin/env bash
# Housekeeping benchmark: Maintenance::refresh() over a generated home of 400,000+ files
# (warm, median of 5) against du -s --files0-from over the distinct paths it sized (median of
# 5), with each path's total beside find's count of its blocks (every inode once per item,
# folders and links left out).
#
#   bench/maintenance/run.sh [HOME_DIR] [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
home="${1:-${TMPDIR:-/tmp}/plenko-bench-home}"
build="${2:-$here/../../build}"
helper="$build/bench/maintenance/bench_maintenance"
[ -x "$helper" ] || { echo "missing $helper: build first"; exit 1; }
for t in du find bc python3; do command -v "$t" >/dev/null || { echo "missing $t"; exit 1; }; done

if [ ! -f "$home.generated" ]; then
  rm -rf "$home"
  python3 "$here/make_home.py" "$home"
  touch "$home.generated"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "cores: $(nproc)"
"$helper" --home "$home" --list
out=$("$helper" --home "$home" --runs 5 --paths "$work/paths")
echo "$out"
ours=$(echo "$out" | awk '$1 == "median" {print $2}')
total=$(echo "$out" | awk '$1 == "total" {print $2}')

times=()
for i in 1 2 3 4 5 6; do
  s=$(date +%s.%N)
  du -s --files0-from="$work/paths" >/dev/null
  e=$(date +%s.%N)
  [ "$i" -gt 1 ] && times+=("$(echo "$e - $s" | bc -l)")
done
du_median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n 3p)

oracle=0
while IFS= read -r -d '' p; do
  n=$(find "$p" ! -type d ! -type l -printf '%D %i %b\n' | sort -u | awk '{s += $3 * 512} END {print s + 0}')
  oracle=$((oracle + n))
done < "$work/paths"

echo "plenko refresh: ${ours}s (median of 5, warm)"
echo "du -s: ${du_median}s (median of 5, warm)"
echo "ratio: $(echo "scale=2; $ours / $du_median" | bc -l)x du on $(nproc) cores"
echo "total: $total bytes; find oracle: $oracle bytes; $([ "$total" = "$oracle" ] && echo equal || echo DIFFERENT)"
