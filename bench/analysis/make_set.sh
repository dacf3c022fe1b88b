#!/usr/bin/env bash
# A picture set for the photo-analysis benchmark: JPEGS 12-megapixel JPEGs (4032x3024, noise with
# a drawn face on every other base picture), HEICS HEIC pictures and CLIPS 5-second 1080p clips,
# in DIR/jpeg, DIR/heic and DIR/clips. Twenty base pictures are drawn and copied under new names
# and dates (the analysis keys on path and date, so every copy is looked at).
#
#   bench/analysis/make_set.sh DIR [JPEGS] [HEICS] [CLIPS]   (default 2000 200 50)
set -euo pipefail
"$(dirname "$0")/../../scripts/bootstrap" bench  # vips and ffmpeg
dir="${1:?usage: make_set.sh DIR [JPEGS] [HEICS] [CLIPS]}"
jpegs="${2:-2000}"
heics="${3:-200}"
clips="${4:-50}"
for t in vips ffmpeg; do command -v "$t" >/dev/null || { echo "missing $t (apt-get install libvips-tools ffmpeg)"; exit 1; }; done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$dir/jpeg" "$dir/heic" "$dir/clips"

bases=20
for b in $(seq 0 $((bases - 1))); do
  vips gaussnoise "$work/n.v" 4032 3024 --mean $((90 + b * 5)) --sigma 35
  vips bandjoin "$work/n.v $work/n.v $work/n.v" "$work/rgb.v"
  vips cast "$work/rgb.v" "$work/b$b.v" uchar
  if [ $((b % 2)) -eq 0 ]; then
    # A face: a skin-coloured disc, two dark eyes and a mouth, softened like a photo.
    vips draw_circle "$work/b$b.v" "224 172 140" 2016 1400 520 --fill
    vips draw_circle "$work/b$b.v" "40 30 30" 1830 1250 60 --fill
    vips draw_circle "$work/b$b.v" "40 30 30" 2200 1250 60 --fill
    vips draw_rect "$work/b$b.v" "120 40 40" 1850 1650 330 50 --fill
    vips gaussblur "$work/b$b.v" "$work/s$b.v" 6
    mv "$work/s$b.v" "$work/b$b.v"
  fi
  vips jpegsave "$work/b$b.v" "$work/b$b.jpg" --Q 90
done
# HEIC from a third of the bases, at half the side (the encoder is slow at 12 MP); the HEIC
# and clip bases are made only when some are asked for.
if [ "$heics" -gt 0 ]; then
  for b in $(seq 0 3 $((bases - 1))); do
    vips resize "$work/b$b.v" "$work/h$b.v" 0.5
    vips heifsave "$work/h$b.v" "$work/b$b.heic" --Q 60 --compression hevc
  done
fi
copy() {  # base kind index ext
  local out="$dir/$2/IMG_$(printf %05d "$3").$4"
  cp "$1" "$out"
  touch -d "@$((1500000000 + $3 * 3600))" "$out"
}
for i in $(seq 0 $((jpegs - 1))); do copy "$work/b$((i % bases)).jpg" jpeg "$i" jpg; done
heic=("$work"/b*.heic)
for i in $(seq 0 $((heics - 1))); do copy "${heic[$((i % ${#heic[@]}))]}" heic "$i" heic; done
if [ "$clips" -gt 0 ]; then
  for c in $(seq 0 4); do
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t 5 -c:v libx264 -pix_fmt yuv420p \
      "$work/c$c.mp4"
  done
fi
for i in $(seq 0 $((clips - 1))); do copy "$work/c$((i % 5)).mp4" clips "$i" mp4; done
du -sh "$dir"/*
