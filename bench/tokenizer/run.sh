#!/usr/bin/env bash
# Tokenizer benchmark: one text of 2,000 and one of 16,000 words (which a SentencePiece-style
# tokenizer keeps as one word: spaces become "▁" and nothing splits them) and 2,000 short texts,
# through plenko-tokenizer-bench and through SentencePiece on the same 8,000-piece vocabulary,
# taking turns ROUNDS times so a change of the machine's load falls on both. Each round prints
# the load first; the checksums show both gave the same ids.
#
#   bench/tokenizer/run.sh [ROUNDS] [BUILD_DIR]
#
# Peer: apt-get install python3-sentencepiece.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/../../scripts/bootstrap" bench  # the peers and tools this benchmark runs
rounds="${1:-3}"
build="${2:-$here/../../build}"
bench="$build/bench/plenko-tokenizer-bench"
[ -x "$bench" ] || { echo "missing $bench: build plenko-tokenizer-bench first"; exit 1; }
/usr/bin/python3 -c "import sentencepiece" 2>/dev/null || { echo "missing python3-sentencepiece"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/spm_peer.py" make "$work"
echo "cores: $(nproc)"
figure() { awk '$1 == "texts" {c = $NF} $1 == "pass_s" {p = sprintf("%.4f s (%.4f-%.4f)", $3, $5, $7)} END {print p, "ids", c}'; }
for r in $(seq "$rounds"); do
  echo "== round $r: $(uptime | sed 's/.*load average/load average/')"
  for what in "words2000.txt --repeat 20" "words16000.txt --repeat 10" "short.txt --lines --repeat 5"; do
    set -- $what
    file="$1"
    shift
    ours=$("$bench" "$work/tokenizer.json" "$work/$file" "$@" | figure)
    peer=$(/usr/bin/python3 "$here/spm_peer.py" time "$work" "$work/$file" "$@" | figure)
    printf '%-15s plenko %s   sentencepiece %s\n' "$file" "$ours" "$peer"
  done
done
