#!/usr/bin/env bash
# Start-up benchmark: the resident memory of Plenko and the time to its first drawn frame, under
# a virtual X display (Xvfb, 1440x900, no GPU), on an empty profile (the first start, its guide
# shown) and on a profile whose index holds FILES files (default 500,000: bench/scan/make_tree.py
# draws the tree, cvq scans it once; both are kept in the work folder for later runs), there
# started on each page in turn.
#
#   bench/startup/run.sh [--files N] [--runs R] [--settle S] [--work DIR] [--renderer auto|opengl|software]
#                        [--plenko PATH] [--raw]
#
# Each start gets a fresh copy of its profile (settings, caches, the index). First frame: from the
# process's start (/proc/PID/stat) to the first frame Qt Quick's render loop reports drawn.
# Memory: VmRSS S seconds (default 5) after that frame, and the peak so far (VmHWM). Figures are
# the medians of R runs (default 3). --renderer: the application's own choice (auto: the software
# renderer where there is no GPU), or OpenGL (llvmpipe here) or the software renderer forced.
# --plenko: the binary to start (default: this checkout's build), e.g. an older build to compare
# with; --raw: one line of figures a run ("label first_frame_s rss_mb peak_mb") instead of medians.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
top="$(cd "$here/../.." && pwd)"
files=500000
runs=3
settle=5
work="${TMPDIR:-/tmp}/plenko-bench-startup"
renderer=auto
plenko="$top/build/Plenko/plenko"
raw=0
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --renderer) renderer="$2"; shift 2 ;;
    --plenko) plenko="$(realpath "$2")"; shift 2 ;;
    --raw) raw=1; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
cvq="$top/build/tools/cvq"
for b in "$plenko" "$cvq"; do [ -x "$b" ] || { echo "missing $b: build first (scripts/build)"; exit 1; }; done
case "$renderer" in
  auto) chosen=() ;;
  opengl) chosen=(QSG_RHI_BACKEND=opengl) ;;
  software) chosen=(QT_QUICK_BACKEND=software) ;;
  *) echo "--renderer is auto, opengl or software" >&2; exit 2 ;;
esac
mkdir -p "$work"

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
run_dir="$(mktemp -d "$work/run-XXXXXX")"
trap 'kill $xvfb 2>/dev/null; rm -rf "$run_dir"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# The indexed profile's data folder: the tree scanned once into its index.
indexed="$work/indexed-$files"
if [ ! -s "$indexed/data/Plenko/index.sqlite" ]; then
  echo "== drawing a tree of $files files and scanning it (once)"
  rm -rf "$indexed"
  python3 "$top/bench/scan/make_tree.py" "$indexed/tree" "$files" $((files / 10)) >/dev/null
  mkdir -p "$indexed/data/Plenko"
  "$cvq" --db "$indexed/data/Plenko/index.sqlite" --scan "$indexed/tree" --opts '{"last_used":false,"dupes":false}' \
    --wait >/dev/null
fi

ticks=$(getconf CLK_TCK)
# start DATA_DIR ARGS...: one start in a fresh profile whose data folder is a copy of DATA_DIR
# (none when empty), with these launch arguments; prints "first_frame_s rss_mb peak_mb".
start() {
  local data="$1"
  shift
  local p="$run_dir/profile"
  rm -rf "$p"
  mkdir -p "$p/home" "$p/data" "$p/cache" "$p/config" "$p/state" "$p/runtime" "$p/tmp"
  chmod 700 "$p/runtime"
  [ -z "$data" ] || cp -r "$data/." "$p/data/"
  env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$p/home" XDG_DATA_HOME="$p/data" XDG_CACHE_HOME="$p/cache" \
    XDG_CONFIG_HOME="$p/config" XDG_STATE_HOME="$p/state" XDG_RUNTIME_DIR="$p/runtime" TMPDIR="$p/tmp" \
    DISPLAY="$display" QT_LOGGING_RULES="qt.scenegraph.time.renderloop=true" \
    QT_MESSAGE_PATTERN="%{time boot} %{message}" "${chosen[@]}" "$plenko" "$@" >"$p/log" 2>&1 &
  local pid=$!
  local frame=""
  for _ in $(seq 600); do
    frame=$(grep -m1 -i "frame rendered" "$p/log" | awk '{print $1}' || true)
    [ -n "$frame" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$frame" ]; then
    kill $pid 2>/dev/null || true
    echo "no frame drawn: $(tail -3 "$p/log")" >&2
    return 1
  fi
  local begun
  begun=$(awk -v t="$ticks" '{printf "%.3f", $22 / t}' "/proc/$pid/stat")
  sleep "$settle"
  local rss peak
  rss=$(awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status")
  peak=$(awk '/^VmHWM/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status")
  kill $pid
  wait $pid 2>/dev/null || true
  awk -v f="$frame" -v b="$begun" -v r="$rss" -v p="$peak" 'BEGIN {printf "%.2f %s %s\n", f - b, r, p}'
}

# median of the numbers on stdin
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

measure() {
  local label="$1"
  shift
  local out="$run_dir/figures"
  : >"$out"
  for _ in $(seq "$runs"); do start "$@" >>"$out"; done
  if [ $raw -eq 1 ]; then
    local tag="${label// /_}"
    sed "s/^/$tag /" "$out"
    return
  fi
  printf '%-34s first frame %5.2f s   resident %4s MB   peak %4s MB\n' "$label" \
    "$(awk '{print $1}' "$out" | median)" "$(awk '{print $2}' "$out" | median)" "$(awk '{print $3}' "$out" | median)"
}

echo "== renderer: $renderer, $runs runs each, memory ${settle} s after the first frame"
measure "empty profile" ""
for page in home cleanup browse similar memories shrinkMedia shrinkDocs history; do
  measure "$files files, $page" "$indexed/data" -onboarded true -startPage "$page"
done
