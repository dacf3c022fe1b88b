#!/usr/bin/env bash
# Shrink benchmark: plenko-shrink with its default settings (automatic format, lossless, so
# JPEG XL through cjxl, every result checked) writing into a folder, against jpegoptim
# --strip-all on copies of the JPEGs and optipng -o2 on copies of the PNGs, each peer one file
# at a time and as xargs -P 8. The pictures are made here: photo-like 12 MP JPEGs (noise over
# smooth shapes, quality 92, plain Huffman tables, EXIF) and screenshot-like 4 MP PNGs (flat
# areas, zlib level 6). Then a 10 s 1080p60 clip to HEVC against the same ffmpeg command.
# Prints the bytes saved per kind, wall and CPU time, peak memory and the cores.
#
#   bench/shrink/run.sh [PHOTOS] [SHOTS] [BUILD_DIR]
#
# Peers: apt-get install jpegoptim optipng ffmpeg libvips-tools time bc.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
photos="${1:-120}"
shots="${2:-40}"
build="${3:-$here/../../build}"
shrink="$build/tools/plenko-shrink"
[ -x "$shrink" ] || { echo "missing $shrink: build first"; exit 1; }
for t in jpegoptim optipng ffmpeg vips cjxl /usr/bin/time bc xargs; do
  command -v "$t" >/dev/null || { echo "missing $t"; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src" "$work/home"

echo "cores: $(nproc), load: $(uptime | sed 's/.*load average: //')"
echo "making $photos photos and $shots screenshots ..."
. "$here/photos.sh"
seq 1 "$photos" | xargs -P 8 -I{} bash -c 'photo "$0" {}' "$src"
ffmpeg -v error -f lavfi -i "testsrc=s=2560x1600:r=1:d=$shots" -compression_level 6 "$src/shot%03d.png"
ffmpeg -v error -f lavfi -i "testsrc2=s=1920x1080:r=60:d=10" -f lavfi -i "sine=f=440:d=10" \
  -c:v libx264 -preset veryfast -crf 12 -c:a aac -b:a 192k "$work/clip.mov"

bytes() { cat "$@" | wc -c; }
jpg_before=$(bytes "$src"/*.jpg)
png_before=$(bytes "$src"/*.png)
echo "photos: $(ls "$src"/*.jpg | wc -l) JPEGs, $jpg_before bytes; screenshots: $(ls "$src"/*.png | wc -l) PNGs, $png_before bytes"

# measure label command...: prints "label: wall s, cpu s, peak MiB"; leaves the wall time in $wall.
# The peak is that of the largest single process of the run (often one of plenko-shrink's
# encoders); plenko-shrink's own peak (VmHWM, looked at every 0.2 s) follows it when it differs.
measure() {
  local label="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>&1 &
  local timer=$! own=0 pid hwm
  while kill -0 "$timer" 2>/dev/null; do
    pid=$(pgrep -P "$timer" | head -1 || true)
    hwm=$( [ -n "$pid" ] && awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$hwm" ] && [ "$hwm" -gt "$own" ] && own=$hwm
    sleep 0.2
  done
  wait "$timer" || { cat "$work/out"; exit 1; }
  read -r wall user sys rss <"$work/time"
  local itself=""
  [ "$(basename "$1")" = plenko-shrink ] && [ "$own" -gt 0 ] && [ "$own" -lt "$rss" ] && itself=" (largest child), itself $((own / 1024)) MiB"
  echo "$label: wall ${wall}s, cpu $(echo "$user + $sys" | bc)s, peak $((rss / 1024)) MiB$itself"
}
saved() { echo "$1 - $2" | bc; }
pct() { echo "scale=1; 100 * ($1 - $2) / $1" | bc; }

# Ours: a private home, so the defaults are the application's own.
out="$work/plenko"
mkdir -p "$out"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache"
cat "$src"/* >/dev/null
measure "plenko-shrink" "$shrink" --db "$work/index.db" -cmpOutput folder -cmpFolder "$out" "$src"
ours_wall=$wall
grep -c "^done" "$work/out" | sed 's/^/done jobs: /'
grep -v "^done" "$work/out" | head -5 || true
jxl_from_jpg=$(bytes "$out"/photo*.jxl)
jxl_from_png=$(bytes "$out"/shot*.jxl)
echo "plenko photos: saved $(saved "$jpg_before" "$jxl_from_jpg") bytes ($(pct "$jpg_before" "$jxl_from_jpg") %)"
echo "plenko screenshots: saved $(saved "$png_before" "$jxl_from_png") bytes ($(pct "$png_before" "$jxl_from_png") %)"

peer() {  # label jobs kind command...
  local label="$1" jobs="$2" kind="$3"; shift 3
  rm -rf "$work/peer"; mkdir -p "$work/peer"
  cp "$src"/*."$kind" "$work/peer/"
  measure "$label" sh -c "ls '$work/peer'/*.$kind | xargs -P $jobs -n 1 $*"
  local after; after=$(bytes "$work/peer"/*."$kind")
  local before=$jpg_before; [ "$kind" = png ] && before=$png_before
  echo "  saved $(saved "$before" "$after") bytes ($(pct "$before" "$after") %)"
}
peer "jpegoptim --strip-all, one at a time" 1 jpg jpegoptim -q --strip-all; jo1=$wall
peer "jpegoptim --strip-all, xargs -P 8" 8 jpg jpegoptim -q --strip-all; jo8=$wall
peer "optipng -o2, one at a time" 1 png optipng -quiet -o2; op1=$wall
peer "optipng -o2, xargs -P 8" 8 png optipng -quiet -o2; op8=$wall
both8=$(echo "$jo8 + $op8" | bc)
echo "ratio plenko / (jpegoptim + optipng, each xargs -P 8): $(echo "scale=2; $ours_wall / $both8" | bc)x (goal <= 1.2x on 8 cores)"
echo "ratio plenko / (jpegoptim + optipng, one at a time): $(echo "scale=2; $ours_wall / ($jo1 + $op1)" | bc)x"

# Video: the encoder's own command for the default settings, run by hand, against the tool.
vout="$work/video"; mkdir -p "$vout"
measure "plenko-shrink, 10 s 1080p60 to HEVC" "$shrink" --db "$work/index.db" -cmpOutput folder -cmpFolder "$vout" "$work/clip.mov"
v_ours=$wall
measure "ffmpeg, the same command" ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/clip.mov" \
  -c:v libx265 -preset medium -tag:v hvc1 -crf 27 -x265-params log-level=error -c:a aac -b:a 160k \
  -movflags +faststart+use_metadata_tags -map_metadata 0 "$work/peer.mov"
echo "ratio plenko / ffmpeg for the clip: $(echo "scale=2; $v_ours / $wall" | bc)x (goal <= 1.1x)"
