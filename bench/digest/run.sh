#!/usr/bin/env bash
# Digest benchmark: the SHA-256 of a 1 GiB file (or of MIB mebibytes) and of `zstd -d -c` of its
# compressed form, as Tools::digest and Tools::digestOfOutput take them, against sha256sum
# (reading the file, and reading the same zstd output through a pipe). Warm page cache, best of three runs each.
# Prints the times, the ratio peer/ours (above 1: we are faster), our peak RSS and the cores.
#
#   bench/digest/run.sh [WORK_DIR] [BUILD_DIR] [MIB]
#
# Peers: coreutils (sha256sum), zstd.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
work="${1:-${TMPDIR:-/tmp}/plenko-bench-digest}"
build="${2:-$here/../../build}"
mib="${3:-1024}"
helper="$build/bench/bench_digest"
[ -x "$helper" ] || { echo "missing $helper: build first"; exit 1; }
for t in sha256sum zstd bc; do command -v "$t" >/dev/null || { echo "missing $t"; exit 1; }; done

mkdir -p "$work"
data="$work/data.bin"
if [ ! -f "$data.zst" ] || [ "$(stat -c %s "$data")" != $((mib << 20)) ]; then
  echo "making $mib MiB of half-compressible data in $work ..."
  # Random blocks beside runs of zeros: zstd has something to do, but not too much.
  python3 - "$data" "$mib" <<'PY'
import os, sys
with open(sys.argv[1], "wb") as f:
    for _ in range(int(sys.argv[2])):
        f.write(os.urandom(1 << 19))
        f.write(bytes(1 << 19))
PY
  zstd -q -3 -T0 -f "$data" -o "$data.zst"
fi
now() { date +%s.%N; }
best() {  # best of three wall times of "$@", output discarded
  local b=""
  for _ in 1 2 3; do
    local t0 t1 d
    t0=$(now); "$@" >/dev/null; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$d < $b" | bc -l)" = 1 ]; then b=$d; fi
  done
  echo "$b"
}
cat "$data" >/dev/null
zstd_path="$(command -v zstd)"
ours_file=$(best "$helper" file "$data")
peer_file=$(best sha256sum "$data")
ours_out=$(best "$helper" output "$zstd_path" -d -c "$data.zst")
peer_out=$(best bash -c "zstd -d -c '$data.zst' | sha256sum")
[ "$("$helper" file "$data" | awk '$1=="digest"{print $2}')" = "$(sha256sum "$data" | cut -d' ' -f1)" ] \
  || { echo "file digests differ"; exit 1; }
rss_file=$("$helper" file "$data" | awk '$1=="rss_kib"{print $2}')
rss_out=$("$helper" output "$zstd_path" -d -c "$data.zst" | awk '$1=="rss_kib"{print $2}')
echo "cores: $(nproc)"
printf 'file   ours %.2f s  sha256sum %.2f s  ratio %.2fx  rss %d KiB\n' "$ours_file" "$peer_file" \
  "$(echo "$peer_file / $ours_file" | bc -l)" "$rss_file"
printf 'output ours %.2f s  zstd|sha256sum %.2f s  ratio %.2fx  rss %d KiB\n' "$ours_out" "$peer_out" \
  "$(echo "$peer_out / $ours_out" | bc -l)" "$rss_out"
