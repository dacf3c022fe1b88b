#!/usr/bin/env bash
# Thumbnail benchmark: ThumbStore::image at side 128 (256 px, PNG at compression 1) for 3,000
# JPEGs of 4000x3000 without embedded thumbnails, warm in the page cache and with empty
# thumbnail caches, until every PNG is on disk, on 8 and on 2 pool threads; against
# vipsthumbnail -s 256 writing PNG at the same compression, as xargs -P 8 (one process per
# file) and as one process for all files. Then the latency of memory and disk hits.
#
#   bench/thumbs/run.sh [PHOTO_DIR] [COUNT] [BUILD_DIR]
#
# Peer: apt-get install libvips-tools bc.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
photos="${1:-${TMPDIR:-/tmp}/plenko-bench-thumbs}"
count="${2:-3000}"
build="${3:-$here/../../build}"
helper="$build/bench/bench_thumbs"
[ -x "$helper" ] || { echo "missing $helper: build first"; exit 1; }
for t in vipsthumbnail bc xargs; do command -v "$t" >/dev/null || { echo "missing $t"; exit 1; }; done

if [ ! -f "$photos.generated-$count" ]; then
  rm -rf "$photos" "$photos".generated-*
  echo "making $count photos in $photos ..."
  "$helper" make "$photos" "$count"
  touch "$photos.generated-$count"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
warm() { cat "$photos"/*.jpg >/dev/null; }
rate() { echo "scale=1; $count / $1" | bc -l; }

echo "cores: $(nproc)"
echo "photos: $(ls "$photos" | grep -c '\.jpg$') JPEGs of 4000x3000, $(du -sh "$photos" | cut -f1)"

declare -A ours
for threads in 8 2; do
  warm
  out=$("$helper" run "$photos" "$work/cache-$threads" "$threads")
  secs=$(echo "$out" | awk '$1 == "seconds" {print $2}')
  pngs=$(echo "$out" | awk '$1 == "pngs" {print $2}')
  ours[$threads]=$secs
  echo "plenko, $threads threads: ${secs}s, $(rate "$secs") thumbnails/s, $pngs PNGs"
  [ "$threads" = 8 ] && hits="$out"
done

peer() {  # label command...
  local s e
  rm -rf "$work/peer"; mkdir -p "$work/peer"
  warm
  s=$(now); "${@:2}"; e=$(now)
  local secs; secs=$(echo "$e - $s" | bc -l)
  local made; made=$(ls "$work/peer" | wc -l)
  echo "$1: ${secs}s, $(rate "$secs") thumbnails/s, $made PNGs" >&2
  echo "$secs"
}
p8=$(peer "vipsthumbnail, xargs -P 8" \
  sh -c "ls '$photos'/*.jpg | xargs -P 8 -n 1 vipsthumbnail -s 256 -o '$work/peer/%s.png[compression=1,strip]'")
p1=$(peer "vipsthumbnail, one process" \
  sh -c "vipsthumbnail -s 256 -o '$work/peer/%s.png[compression=1,strip]' '$photos'/*.jpg")

ratio() { echo "scale=2; $2 / $1" | bc -l; }
echo "ratio plenko 8 threads / vipsthumbnail xargs -P 8: $(ratio "${ours[8]}" "$p8")x (goal >= 1.1x on 8 cores)"
echo "ratio plenko 8 threads / vipsthumbnail one process: $(ratio "${ours[8]}" "$p1")x"
echo "ratio plenko 2 threads / vipsthumbnail one process: $(ratio "${ours[2]}" "$p1")x"
echo "ratio plenko 8 threads / plenko 2 threads: $(ratio "${ours[8]}" "${ours[2]}")x"
echo "$hits" | awk '$1 == "memory_hits" {print "memory hits measured: " $2}
                   $1 == "memory_p50_us" {print "memory hit p50: " $2 " us"}
                   $1 == "memory_p95_us" {print "memory hit p95: " $2 " us (goal < 20 us)"}
                   $1 == "disk_p50_us" {print "disk hit p50: " $2 " us"}
                   $1 == "disk_p95_us" {print "disk hit p95: " $2 " us"}'
