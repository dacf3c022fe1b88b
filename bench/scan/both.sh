#!/usr/bin/env bash
# The scan benchmark on two trees, 500,000 files and 1,500,000, each with run.sh's whole table,
# then how the first scan grows with the file count: time and peak memory at the larger tree
# against the smaller (goal: at most 3.3x each for 3x the files).
#
#   bench/scan/both.sh [TREES_DIR]      PAIRS as for run.sh; the trees are made once under TREES_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
trees="${1:-${TMPDIR:-/tmp}/plenko-bench-trees}"
mkdir -p "$trees"
summary="$(mktemp)"
trap 'rm -f "$summary"' EXIT
for size in "500000 50000" "1500000 150000"; do
  read -r files dirs <<<"$size"
  echo "== $files files in $dirs folders; $(uptime)"
  SUMMARY="$summary" "$here/run.sh" "$trees/t$files" "$files" "$dirs"
  echo
done
python3 - "$summary" <<'EOF'
import sys
rows = {}
for line in open(sys.argv[1]):
    files, *fields = line.split()
    rows[int(files)] = {k: float(v) for k, v in (f.split("=") for f in fields)}
small, large = rows[min(rows)], rows[max(rows)]
n = max(rows) / min(rows)
for key, label in [("first.du", "first scan time"), ("rss_first", "first scan peak memory"),
                   ("first.du.rows", "writer file rows")]:
    print(f"{label}: {large[key] / small[key]:.2f}x for {n:.0f}x the files" +
          (" (goal <= 3.3)" if key != "first.du.rows" else ""))
EOF
