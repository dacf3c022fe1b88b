#!/usr/bin/env bash
# Meaning search benchmark: 100,000 indexed files with 512-value vectors and the generated large
# text model in 8 bits; 100 different queries through EmbedRunner::search (limit 200) at 8 threads
# and on 2 cores, split into tokenising, forward, "embed_search" and decoding.
#
#   bench/meaning/run.sh [MODEL_DIR] [BUILD_DIR] [FILES]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
model="${1:-${TMPDIR:-/tmp}/plenko-bench-embed/8bit}"
build="${2:-$here/../../build}"
files="${3:-100000}"
bench="$build/bench/bench_meaning"
mkmodel="$build/tools/plenko-mkmodel"
for t in "$bench" "$mkmodel"; do [ -x "$t" ] || { echo "missing $t: build first"; exit 1; }; done
if [ ! -f "$model/config.json" ]; then
  echo "making $model ..."
  "$mkmodel" embed --shape large --dtype bf16 --bits 8 --group 64 --out "$model"
fi
"$bench" --model "$model" --files "$files" --queries 100 --threads 8
echo "== on 2 cores"
taskset -c 0,1 "$bench" --model "$model" --files "$files" --queries 100 --threads 2
