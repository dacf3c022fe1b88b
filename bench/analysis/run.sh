#!/usr/bin/env bash
# Photo-analysis benchmark: the pass without the embedding model over each part of the set made
# by make_set.sh (JPEG, HEIC, clips; each scanned by cvq into its own index), against the peers on
# the JPEGs under `xargs -P 8`: Debian's facedetect (OpenCV face detection, one process per
# picture) and `vipsthumbnail -s 512` (decode and shrink only). Goals on the JPEGs: 20x the rate
# of facedetect, 0.6x the rate of vipsthumbnail. Besides the rates it prints CPU milliseconds a
# picture (ours and the peers'), which a loaded machine disturbs far less than wall time.
#
#   bench/analysis/run.sh SET_DIR [BUILD_DIR]
# Peers: apt-get install facedetect libvips-tools.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
set_dir="${1:?usage: run.sh SET_DIR [BUILD_DIR]}"
build="${2:-$here/../../build}"
bench="$build/bench/bench_analysis"
cvq="$build/tools/cvq"
for t in "$bench" "$cvq"; do [ -x "$t" ] || { echo "missing $t: build first"; exit 1; }; done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "cores: $(nproc)"
rate=""
for part in jpeg heic clips; do
  n=$(find "$set_dir/$part" -type f | wc -l)
  [ "$n" -gt 0 ] || continue
  "$cvq" --db "$work/$part.sqlite" --scan "$set_dir/$part" --wait '{"op":"status"}' >/dev/null
  echo "== $part ($n files)"
  costs=10
  [ "$part" = clips ] && costs=0
  out=$("$bench" --db "$work/$part.sqlite" --costs "$costs")
  echo "$out"
  [ "$part" = jpeg ] && rate=$(echo "$out" | sed -n 's/.*: \([0-9.]*\) pictures\/s.*/\1/p')
done
[ -n "$rate" ] || exit 0
n=$(find "$set_dir/jpeg" -type f | wc -l)
per_s() { awk -v n="$n" -v s="$1" 'BEGIN {printf "%.1f", n / s}'; }
# Wall seconds of a command; its CPU seconds (its children's included) go to $work/cpu.
timed() {
  local s e
  s=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1 || true
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
cpu_ms() { awk -v n="$n" '{printf "%.1f", ($1 + $2) * 1000 / n}' "$work/cpu"; }
mkdir -p "$work/thumbs"
t_thumb=$(timed sh -c "find '$set_dir/jpeg' -type f -print0 | xargs -0 -P 8 -n 8 vipsthumbnail -s 512 -o '$work/thumbs/%s.jpg'")
echo "vipsthumbnail -s 512: $(per_s "$t_thumb") pictures/s, CPU $(cpu_ms) ms a picture; ours $(awk -v a="$rate" -v b="$(per_s "$t_thumb")" 'BEGIN {printf "%.2f", a / b}')x (goal >= 0.6x)"
if command -v facedetect >/dev/null; then
  t_face=$(timed sh -c "find '$set_dir/jpeg' -type f -print0 | xargs -0 -P 8 -n 1 facedetect -q")
  echo "facedetect: $(per_s "$t_face") pictures/s, CPU $(cpu_ms) ms a picture; ours $(awk -v a="$rate" -v b="$(per_s "$t_face")" 'BEGIN {printf "%.2f", a / b}')x (goal >= 20x)"
else
  echo "facedetect is not installed: no face-detection peer"
fi
