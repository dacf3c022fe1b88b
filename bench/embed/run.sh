#!/usr/bin/env bash
# Text embedding benchmark: the generated large model (vocabulary 262,144, W = E = 768, about
# 69.7 million non-embedding values) stored in bf16 and in 8 bits, embedded by
# plenko-embed-bench over 1,024 descriptions in calls of 64, against the same forward in PyTorch
# on the CPU (f32, same weights, token ids and batches). The vectors are compared on a one-layer
# model of the same shape: the twelve random layers of the generated model amplify the rounding
# of any two float32 computations (ours against PyTorch, or either against the float64 NumPy
# reference) by about three times a layer, so only a shallow model can show they agree.
#
#   bench/embed/run.sh [THREADS] [MODEL_ROOT] [BUILD_DIR]
#
# Peer: apt-get install python3-torch python3-numpy.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
threads="${1:-8}"
root="${2:-${TMPDIR:-/tmp}/plenko-bench-embed}"
build="${3:-$here/../../build}"
bench="$build/bench/plenko-embed-bench"
mkmodel="$build/tools/plenko-mkmodel"
for t in "$bench" "$mkmodel"; do [ -x "$t" ] || { echo "missing $t: build first"; exit 1; }; done
/usr/bin/python3 -c "import torch, numpy" 2>/dev/null || { echo "missing python3-torch or python3-numpy"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

declare -A made=([bf16]="--dtype bf16" [8bit]="--dtype bf16 --bits 8 --group 64")
echo "cores: $(nproc), threads: $threads"
for variant in bf16 8bit; do
  dir="$root/$variant"
  if [ ! -f "$dir/config.json" ]; then
    echo "making $dir ..."
    # shellcheck disable=SC2086
    "$mkmodel" embed --shape large ${made[$variant]} --out "$dir"
  fi
  echo "== $variant: $(du -sh "$dir/model.safetensors" | cut -f1) of weights"
  ours=$("$bench" --model "$dir" --threads "$threads" --ids "$work/ids" --vectors "$work/vectors")
  echo "$ours" | sed 's/^/plenko /'
  theirs=$(OMP_NUM_THREADS="$threads" /usr/bin/python3 "$here/torch_text.py" "$dir" --ids "$work/ids" \
    --threads "$threads")
  echo "$theirs" | sed 's/^/torch  /'
  a=$(echo "$ours" | awk '$1 == "tokens_per_s" {print $2}')
  b=$(echo "$theirs" | awk '$1 == "tokens_per_s" {print $2}')
  echo "ratio tokens/s plenko/torch: $(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')x"
done

# Agreement: the same documents through a one-layer model of the large shape, both variants.
for variant in bf16 8bit; do
  dir="$root/$variant-1layer"
  if [ ! -f "$dir/config.json" ]; then
    # shellcheck disable=SC2086
    "$mkmodel" embed --shape large ${made[$variant]} --text '{"num_hidden_layers":1}' --out "$dir" >/dev/null
  fi
  "$bench" --model "$dir" --threads "$threads" --ids "$work/ids" --vectors "$work/vectors" >/dev/null
  echo "$variant, one layer: $(OMP_NUM_THREADS="$threads" /usr/bin/python3 "$here/torch_text.py" "$dir" \
    --ids "$work/ids" --threads "$threads" --vectors "$work/vectors" | grep -E 'min_cosine|differ' | tr '\n' ' ')"
done
