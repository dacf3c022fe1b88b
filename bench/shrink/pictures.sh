#!/usr/bin/env bash
# Picture shrink against its own encoders: plenko-shrink with its default settings (automatic
# format, lossless, metadata kept: JPEG XL through cjxl, every result checked, placed into a
# folder and recorded in the index) against the very cjxl commands it runs, started directly
# with xargs -P 4 (the engine runs at most four jobs at once) into a scratch folder. What
# stays between the two is the engine's own cost: its checks of each result, the placing and
# its flushes, the records and the scheduling.
#
# The commands of the direct run are those of Plenko/shrink/ImageEncoder.cpp for these
# settings: a JPEG is re-packed (cjxl --quiet -e 7 --lossless_jpeg=1), a PNG encoded
# losslessly (cjxl --quiet -e 7 -d 0). The script checks that both runs wrote the same bytes
# for every picture, so a drift of either side's command shows.
#
# Runs alternate (ours, direct, ours, direct, ...), PAIRS pairs (5 by default), after one
# unmeasured run of each that warms the caches and makes the index; each figure is the
# median with the lowest and highest run, the ratio the median of the pairs' ratios.
#
#   bench/shrink/pictures.sh [PHOTOS] [SHOTS] [BUILD_DIR]      PAIRS=5 by default
#
# The pictures are made here: photo-like 12 MP JPEGs (noise over smooth shapes, quality 92)
# and screenshot-like 2560x1600 PNGs (flat areas, zlib level 6).
# Needs: apt-get install libjxl-tools libvips-tools ffmpeg time.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
photos="${1:-24}"
shots="${2:-8}"
build="${3:-$here/../../build}"
pairs="${PAIRS:-5}"
shrink="$build/tools/plenko-shrink"
[ -x "$shrink" ] || { echo "missing $shrink: build first"; exit 1; }
for t in cjxl vips ffmpeg python3 /usr/bin/time xargs cmp; do
  command -v "$t" >/dev/null || { echo "missing $t"; exit 1; }
done
[ "$pairs" -ge 1 ] 2>/dev/null || { echo "PAIRS must be a positive number"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src" "$work/home"
load_before="$(uptime | sed 's/.*load average: //')"

echo "making $photos photos and $shots screenshots ..."
. "$here/photos.sh"
seq 1 "$photos" | xargs -P "$(nproc)" -I{} bash -c 'photo "$0" {}' "$src"
[ "$shots" -gt 0 ] &&
  ffmpeg -v error -f lavfi -i "testsrc=s=2560x1600:r=1:d=$shots" -compression_level 6 "$src/shot%03d.png"
src_bytes=$(cat "$src"/* | wc -c)

# Ours: a private home, so the defaults are the application's own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache"
unset XDG_RUNTIME_DIR
ours_out="$work/ours"
peer_out="$work/direct"
samples="$work/samples"
: >"$samples"

# timed key command...: appends "key wall cpu" to the samples.
timed() {
  local key="$1"; shift
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
  read -r wall user sys <"$work/time"
  echo "$key $wall $(python3 -c "print($user + $sys)")" >>"$samples"
}
ours() {
  rm -rf "$ours_out"; mkdir -p "$ours_out"
  timed "$1" "$shrink" --db "$work/index.db" -cmpOutput folder -cmpFolder "$ours_out" "$src"
}
# The direct run takes the pictures in the order the engine queued them (its output's order).
direct() {
  rm -rf "$peer_out"; mkdir -p "$peer_out"
  timed "$1" xargs -P 4 -L 1 cjxl <"$work/commands"
}

cat "$src"/* >/dev/null
ours warm
grep -v "^done" "$work/out" | head -5 || true
[ "$(grep -c "^done" "$work/out")" -eq "$((photos + shots))" ] || { echo "not every picture was shrunk"; exit 1; }
grep "^done" "$work/out" | cut -f2 | while read -r p; do
  name="$(basename "$p")"
  case "$name" in
    *.png) echo "--quiet -e 7 -d 0 $p $peer_out/${name%.*}.jxl" ;;
    *) echo "--quiet -e 7 --lossless_jpeg=1 $p $peer_out/${name%.*}.jxl" ;;
  esac
done >"$work/commands"
direct warm
same=0
for f in "$ours_out"/*.jxl; do cmp -s "$f" "$peer_out/$(basename "$f")" && same=$((same + 1)); done
echo "identical results: $same of $((photos + shots))"
[ "$same" -eq "$((photos + shots))" ] || echo "WARNING: the direct run is not the engine's command"
out_bytes=$(cat "$ours_out"/*.jxl | wc -c)

for _ in $(seq "$pairs"); do ours ours; direct direct; done

echo "pictures: $photos photos (12 MP JPEG) + $shots screenshots (2560x1600 PNG), $src_bytes bytes -> $out_bytes"
echo "direct run: xargs -P 4 -L 1 cjxl, lines like: $(head -1 "$work/commands" | sed "s|$work/||g")"
echo "                                              $(tail -1 "$work/commands" | sed "s|$work/||g")"
echo "cores: $(nproc); load average before: $load_before, after: $(uptime | sed 's/.*load average: //')"
echo "$pairs pairs, ours first in each; median (lowest-highest); the ratio is the median of the pairs'"
python3 - "$samples" <<'EOF'
import statistics, sys
wall, cpu = {}, {}
for line in open(sys.argv[1]):
    key, w, c = line.split()
    wall.setdefault(key, []).append(float(w))
    cpu.setdefault(key, []).append(float(c))

def spread(v):
    return f"{statistics.median(v):7.2f} s ({min(v):.2f}-{max(v):.2f})"

def ratio(runs):
    r = [a / b for a, b in zip(runs["ours"], runs["direct"])]
    return f"{statistics.median(r):.2f}x ({min(r):.2f}-{max(r):.2f})"

print(f"plenko-shrink   wall {spread(wall['ours'])}   cpu {spread(cpu['ours'])}")
print(f"cjxl -P 4       wall {spread(wall['direct'])}   cpu {spread(cpu['direct'])}")
print(f"ratio           wall {ratio(wall)} (goal <= 1.2x)   cpu {ratio(cpu)}")
EOF
