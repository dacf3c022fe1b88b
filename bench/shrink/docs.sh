#!/usr/bin/env bash
# Document shrink benchmark: plenko-shrink on PDFs written by QPdfWriter (half text reports, half
# picture albums) in its lossless mode against qpdf --object-streams=generate and in its max
# mode against Ghostscript's pdfwrite, each peer one file at a time and as xargs -P 8; then a
# 200 MB log as xz and as zstd against xz -9 -T0 and zstd -19 -T0 (the difference is our check).
# Prints the bytes saved, wall and CPU time and peak memory of each, and the cores.
#
#   bench/shrink/docs.sh [PDFS] [LOG_MB] [BUILD_DIR]      (LOG_MB 0: PDFs only)
#
# Peers: apt-get install qpdf ghostscript xz-utils zstd time bc.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
pdfs="${1:-40}"
log_mb="${2:-200}"
build="${3:-$here/../../build}"
shrink="$build/tools/plenko-shrink"
make_pdfs="$build/bench/bench_make_pdfs"
for f in "$shrink" "$make_pdfs"; do [ -x "$f" ] || { echo "missing $f: build first"; exit 1; }; done
for t in qpdf gs xz zstd /usr/bin/time bc xargs; do command -v "$t" >/dev/null || { echo "missing $t"; exit 1; }; done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src" "$work/home" "$work/log"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
  XDG_CACHE_HOME="$work/home/.cache"
echo "cores: $(nproc), load: $(uptime | sed 's/.*load average: //')"

"$make_pdfs" "$src" "$pdfs"
before=$(cat "$src"/*.pdf | wc -c)
echo "pdfs: $pdfs files, $before bytes"

measure() {  # label command...: prints "label: wall s, cpu s, peak MiB"; the wall time in $wall
  local label="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>&1 || { tail -5 "$work/out"; exit 1; }
  read -r wall user sys rss <"$work/time"
  echo "$label: wall ${wall}s, cpu $(echo "$user + $sys" | bc)s, peak $((rss / 1024)) MiB"
}
# Bytes saved by the results in $1 over the sources, each result counted only when smaller.
saved_by() {
  local total=0 f out a b
  for f in "$src"/*.pdf; do
    out="$1/$(basename "$f")"
    [ -f "$out" ] || continue
    a=$(stat -c %s "$f"); b=$(stat -c %s "$out")
    [ "$b" -lt "$a" ] && total=$((total + a - b))
  done
  echo "$total"
}
ours_saved() { awk -F'\t' '$1 == "done" { s += $3 - $4 } END { print s + 0 }' "$work/out"; }

cat "$src"/*.pdf >/dev/null
for mode in lossless max; do
  rm -rf "$work/ours" && mkdir -p "$work/ours"
  measure "plenko-shrink $mode" "$shrink" --db "$work/index.db" -docPDF "$mode" -docOutput folder \
    -docFolder "$work/ours" "$src"
  echo "  saved $(ours_saved) bytes; $(grep -c '^done' "$work/out") kept, $(grep -vc '^done' "$work/out") left"
  eval "ours_$mode=$wall"
done

run_peer() {  # label jobs command-with-{}-for-the-name
  local label="$1" jobs="$2" cmd="$3"
  rm -rf "$work/peer" && mkdir -p "$work/peer"
  measure "$label -P $jobs" bash -c "cd '$src' && ls *.pdf | xargs -P $jobs -I{} sh -c '$cmd'"
  echo "  saved $(saved_by "$work/peer") bytes"
}
run_peer "qpdf" 1 "qpdf --object-streams=generate {} $work/peer/{}"
run_peer "qpdf" 8 "qpdf --object-streams=generate {} $work/peer/{}"
qpdf8=$wall
run_peer "gs" 1 "gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -dSAFER -sOutputFile=$work/peer/{} {}"
run_peer "gs" 8 "gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -dSAFER -sOutputFile=$work/peer/{} {}"
gs8=$wall
echo "ratio lossless/qpdf -P 8: $(echo "scale=2; $ours_lossless / $qpdf8" | bc)"
echo "ratio max/gs -P 8: $(echo "scale=2; $ours_max / $gs8" | bc)"

[ "$log_mb" -gt 0 ] || exit 0
# The log: varied lines, as a web server writes them.
awk -v mb="$log_mb" 'BEGIN { srand(1); while (n < mb * 1000000) {
  l = sprintf("2026-12-16T%02d:%02d:%02d GET /api/v1/items/%d?page=%d 200 %dms ua=client/%d.%d\n",
    int(rand()*24), int(rand()*60), int(rand()*60), int(rand()*100000), int(rand()*50), int(rand()*900),
    int(rand()*9), int(rand()*20)); printf "%s", l; n += length(l) } }' >"$work/log/server.log"
log_bytes=$(stat -c %s "$work/log/server.log")
echo "log: $log_bytes bytes"
cat "$work/log/server.log" >/dev/null
for fmt in xz zst; do
  rm -rf "$work/ours" && mkdir -p "$work/ours"
  measure "plenko-shrink $fmt" "$shrink" --db "$work/index.db" -docText "$fmt" -docOutput folder \
    -docFolder "$work/ours" "$work/log/server.log"
  echo "  result $(cat "$work/ours"/* | wc -c) bytes"
  eval "ours_$fmt=$wall"
done
measure "xz -9 -T0" sh -c "xz -9 -T0 -c '$work/log/server.log' >'$work/peer.xz'"
echo "  result $(stat -c %s "$work/peer.xz") bytes"
xz_wall=$wall
measure "zstd -19 -T0" sh -c "zstd -q -19 -T0 -c '$work/log/server.log' >'$work/peer.zst'"
echo "  result $(stat -c %s "$work/peer.zst") bytes"
zst_wall=$wall
echo "ratio xz: $(echo "scale=2; $ours_xz / $xz_wall" | bc), zstd: $(echo "scale=2; $ours_zst / $zst_wall" | bc)"
