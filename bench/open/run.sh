#!/usr/bin/env bash
# Open benchmark: how long a first open of an index takes after its writer was killed (a log of
# committed frames left beside it) and after a normal quit, for `cvq roots`, against the sqlite3
# shell opening the same files and reading a count of the files; with --base REV, against the
# build of an earlier commit too, built once in a folder of its own (build-open-base-REV). The
# index is a scan of the generated tree of bench/scan (FILES files), made once; each side writes
# its own states of it (a "reindex" of WRITES files through its own library, then SIGKILL or a
# normal end), made anew in place before every timed run. Runs alternate (ours, base,
# sqlite3, ours, ...), RUNS rounds, warm cache; each figure is the median with the lowest and
# highest run. The goal: an open after a kill at most 2x what sqlite3 takes. Not for CI; quote
# figures of a quiet machine only (the load is printed before and after).
#
#   bench/open/run.sh [--files N] [--runs N] [--writes N] [--base REV] [--tree DIR] [--work DIR]
#   defaults: --files 200000 --runs 5 --writes 50 (a log of about 700 KB), the tree in
#   ${TMPDIR:-/tmp}/plenko-bench-open-tree-N; run it at 200000 and 1000000 files.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
top="$(cd "$here/../.." && pwd)"
files=200000
runs=5
writes=50
base=""
tree=""
work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --writes) writes="$2"; shift 2 ;;
    --base) base="$2"; shift 2 ;;
    --tree) tree="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$runs" -ge 5 ] 2>/dev/null || { echo "run.sh: --runs must be 5 or more" >&2; exit 2; }
for t in sqlite3 python3 bc git cmake; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done
tree="${tree:-${TMPDIR:-/tmp}/plenko-bench-open-tree-$files}"
ours_cvq="$top/build/tools/cvq"
ours_lib="$top/build/core/libcorvane.so"
[ -x "$ours_cvq" ] && [ -f "$ours_lib" ] || { echo "build first (cmake --build build)" >&2; exit 1; }

# The earlier commit, built once in a folder of its own beside this checkout's build.
sides=(ours)
if [ -n "$base" ]; then
  rev="$(git -C "$top" rev-parse --short "$base^{commit}")"
  # Inside the checkout (its build folders are ignored), so that a shared compiler cache finds
  # what it compiled for the same sources elsewhere.
  src="$top/build-open-base-$rev"
  if [ ! -x "$src/build/tools/cvq" ]; then
    rm -rf "$src"
    mkdir -p "$src"
    git -C "$top" archive "$rev" | tar -x -C "$src"
    echo "== building $rev in $src" >&2
    (cd "$src" && cmake --preset default >/dev/null && nice cmake --build build -j"$(nproc)" --target cvq >/dev/null)
  fi
  base_cvq="$src/build/tools/cvq"
  base_lib="$src/build/core/libcorvane.so"
  sides+=(base)
fi

if [ ! -f "$tree/.generated-$files" ]; then
  rm -rf "$tree"
  echo "== generating $files files in $tree" >&2
  python3 "$top/bench/scan/make_tree.py" "$tree" "$files" "$((files / 10))"
  touch "$tree/.generated-$files"
fi

work="${work:-$(mktemp -d)}"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
index="$work/scanned.sqlite"
echo "== scanning the tree into a new index" >&2
"$ours_cvq" --db "$index" --scan "$tree" --opts '{"dupes":false}' --wait >/dev/null
sqlite3 "$index" 'PRAGMA wal_checkpoint(TRUNCATE)' >/dev/null
# The files a writer reads again: every (files / writes)th one, touched so that their rows change.
find "$tree" -type f ! -name '.generated-*' | awk -v n="$files" -v w="$writes" 'NR % int(n / w > 1 ? n / w : 1) == 0' |
  head -n "$writes" >"$work/paths"

cvq_of() { if [ "$1" = base ]; then echo "$base_cvq"; else echo "$ours_cvq"; fi; }
lib_of() { if [ "$1" = base ]; then echo "$base_lib"; else echo "$ours_lib"; fi; }

# The state a side's writer leaves, made anew in place before each timed open: the file the
# open finds is the one that writer left (a copy of it would be another file, with another
# inode and change time, which the open rightly checks whole).
prepare() {  # side end
  local state="$work/run.sqlite"
  rm -f "$state" "$state-wal" "$state-shm" "$state.lock" "$state-journal"
  cp "$index" "$state"
  xargs -d '\n' touch <"$work/paths"
  # In the background, so that the shell says nothing of the kill.
  python3 "$here/writer.py" "$(lib_of "$1")" "$state" "$work/paths" "$2" 2>/dev/null &
  wait $! 2>/dev/null || [ "$2" = kill ]
  if [ "$2" = kill ] && [ ! -s "$state-wal" ]; then
    echo "run.sh: the killed writer of $1 left no log" >&2
    exit 1
  fi
  return 0
}
prepare ours kill
echo "== log left by a kill: $(du -k "$work/run.sqlite-wal" | cut -f1) KB; index $(du -m "$index" | cut -f1) MB" >&2

now() { date +%s.%N; }
samples="$work/samples"
: >"$samples"
timed() {  # key, command...
  local key="$1" s e
  shift
  s=$(now)
  "$@" >/dev/null 2>"$work/err" || { echo "run.sh: $key failed: $(cat "$work/err")" >&2; exit 1; }
  e=$(now)
  echo "$key $(echo "$e - $s" | bc -l)" >>"$samples"
}
load_before="$(uptime | sed 's/.*load average: //')"
for round in $(seq "$runs"); do
  echo "== round $round of $runs ($(uptime | sed 's/.*load average: //'))" >&2
  for end in kill quit; do
    for side in "${sides[@]}"; do
      prepare "$side" "$end"
      timed "$side.$end" "$(cvq_of "$side")" --db "$work/run.sqlite" '{"op":"roots"}'
    done
    prepare ours "$end"
    timed "sqlite3.$end" sqlite3 "$work/run.sqlite" 'SELECT count(*) FROM files'
  done
done

echo "$files files, $writes written before the end; $(nproc) cores; load before: $load_before; after: $(uptime | sed 's/.*load average: //')"
python3 - "$samples" "${sides[@]}" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
sides = sys.argv[2:]
def values(key):
    return [float(v) for k, v in rows if k == key]
def cell(key):
    v = values(key)
    return f"{statistics.median(v):.3f} s ({min(v):.3f}-{max(v):.3f})"
print("| first open | " + " | ".join(sides) + " | sqlite3 count |")
print("|---|" + "---|" * (len(sides) + 1))
for end, label in (("kill", "after a kill"), ("quit", "after a normal quit")):
    print(f"| {label} | " + " | ".join(cell(f"{s}.{end}") for s in sides) + f" | {cell('sqlite3.' + end)} |")
for s in sides:
    ratio = statistics.median(values(f"{s}.kill")) / statistics.median(values("sqlite3.kill"))
    print(f"{s}: an open after a kill takes {ratio:.2f}x what sqlite3 takes (goal: at most 2x)")
PY
