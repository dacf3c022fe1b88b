#!/usr/bin/env bash
# Similar-photo benchmark: quality and speed of the similar-photo search on a generated set
# (bench/similar/make_set.py) against findimagedupes.
#
#   bench/similar/run.sh [SET_DIR] [BASES] [BUILD_DIR]
#
# Peers: apt-get install findimagedupes python3-pil bc. The set is scanned once with cvq; the
# search then runs at "Pixel-identical only", "Near-identical only" and "Similar", each over a
# fresh copy of that index in a new process (cold: an empty media cache, the pictures' pages
# dropped from memory), then again over its copy in a second process (warm: hashes, prints and
# metadata read back from the cache) and once more in that process (pixel digests remembered).
# findimagedupes runs at 85%, 90% and 95% cold, and warm with its fingerprint file (-f). Then
# the low-detail set of make_lowdetail.py is searched at each level and scored the same way.
# score_groups.py prints pairwise precision and recall for each, overall and per variant.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
top="$here/../.."
set_dir="${1:-${TMPDIR:-/tmp}/plenko-bench-similar}"
bases="${2:-150}"
build="${3:-$top/build}"
cvq="$build/tools/cvq"
finder="$build/bench/bench_similar"
evictor="$build/bench/bench_dupes"
for b in "$cvq" "$finder" "$evictor"; do [ -x "$b" ] || { echo "missing $b: build first"; exit 1; }; done
# The system's Python, which has python3-pil.
py="$(command -v /usr/bin/python3 || command -v python3)"
for t in findimagedupes "$py" bc; do
  command -v "$t" >/dev/null || { echo "missing $t (apt-get install findimagedupes python3-pil bc)"; exit 1; }
done

if [ ! -f "$set_dir.generated-$bases" ]; then
  rm -rf "$set_dir" "$set_dir".generated-*
  "$py" "$here/make_set.py" "$set_dir" "$bases"
  touch "$set_dir.generated-$bases"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
cold() { "$evictor" evict "$set_dir" >/dev/null; }

echo "cores: $(nproc), load: $(uptime | sed 's/.*load average: //')"
echo "set: $(grep -c . "$set_dir/truth.tsv") pictures, $(du -sh "$set_dir" | cut -f1)"
"$cvq" --db "$work/scanned.sqlite" --scan "$set_dir" --opts '{"last_used":false,"dupes":false}' --wait >/dev/null
# The scan's rows may still be in the write-ahead log, which a copy of the file alone would miss.
checkpoint() { "$py" -c "import sqlite3, sys; sqlite3.connect(sys.argv[1]).execute('PRAGMA wal_checkpoint(TRUNCATE)')" "$1"; }
checkpoint "$work/scanned.sqlite"

export QT_QPA_PLATFORM=offscreen
# Each level cold over its own fresh copy of the index in a new process, then warm over that
# copy in a second process (and once more in that process).
declare -A ours_cold ours_warm ours_again
for level in pixel near similar; do
  cp "$work/scanned.sqlite" "$work/$level.sqlite"
  cold
  ours_cold[$level]=$("$finder" "$work/$level.sqlite" "$work/cold-" "$level" 2>/dev/null | awk '{print $2}')
  read -r ours_warm[$level] ours_again[$level] <<<"$("$finder" "$work/$level.sqlite" "$work/warm-" --again "$level" 2>/dev/null |
    awk '{printf "%s ", $2}')"
  echo "== ours: $level (cold ${ours_cold[$level]} s, warm ${ours_warm[$level]} s, again ${ours_again[$level]} s)"
  "$py" "$here/score_groups.py" "$set_dir/truth.tsv" "$work/cold-$level.tsv"
done

# The low-detail set (make_lowdetail.py): distinct screenshots, gradients and pages of text, of
# which none may be grouped, and a few true copies of them that must be.
low_dir="$set_dir-lowdetail"
[ -f "$low_dir/truth.tsv" ] || "$py" "$here/make_lowdetail.py" "$low_dir"
"$cvq" --db "$work/low.sqlite" --scan "$low_dir" --opts '{"last_used":false,"dupes":false}' --wait >/dev/null
checkpoint "$work/low.sqlite"
for level in pixel near similar loose; do
  cp "$work/low.sqlite" "$work/low-$level.sqlite"
  "$finder" "$work/low-$level.sqlite" "$work/low-" "$level" >/dev/null 2>&1
  echo "== ours on the low-detail set: $level"
  "$py" "$here/score_groups.py" "$low_dir/truth.tsv" "$work/low-$level.tsv"
done

declare -A fid_cold
for t in 85 90 95; do
  cold
  s=$(now)
  findimagedupes -R -q -t "$t%" "$set_dir" >"$work/fid-$t.txt" 2>/dev/null || true
  e=$(now)
  fid_cold[$t]=$(echo "$e - $s" | bc -l)
  echo "== findimagedupes -t $t%: ${fid_cold[$t]} s"
  "$py" "$here/score_groups.py" "$set_dir/truth.tsv" "$work/fid-$t.txt" --lines
done
findimagedupes -R -q -t 90% -f "$work/fid.db" "$set_dir" >/dev/null 2>&1 || true
s=$(now); findimagedupes -R -q -t 90% -f "$work/fid.db" "$set_dir" >/dev/null 2>&1 || true; e=$(now)
fid_warm=$(echo "$e - $s" | bc -l)

echo "== speed at Similar / 90%"
printf 'cold: ours %.2f s, findimagedupes %.2f s: %.1fx faster (goal 5x)\n' \
  "${ours_cold[similar]}" "${fid_cold[90]}" "$(echo "${fid_cold[90]} / ${ours_cold[similar]}" | bc -l)"
printf 'warm: ours %.2f s = %.2fx our cold (goal at most 0.3x), again in one process %.2f s = %.2fx; findimagedupes -f %.2f s\n' \
  "${ours_warm[similar]}" "$(echo "${ours_warm[similar]} / ${ours_cold[similar]}" | bc -l)" \
  "${ours_again[similar]}" "$(echo "${ours_again[similar]} / ${ours_cold[similar]}" | bc -l)" "$fid_warm"
