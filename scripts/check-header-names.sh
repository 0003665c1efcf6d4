#!/usr/bin/env bash
# Headers are included by file name alone, so two headers with one name would make an include
# mean whichever folder comes first on the path. Fails, naming them, when any name repeats.
set -euo pipefail
cd "$(dirname "$0")/.."
repeated=$(git ls-files --cached --others --exclude-standard -- '*.h' | awk -F/ '{print $NF}' | sort | uniq -d)
if [ -n "$repeated" ]; then
  echo "Headers that share a file name:" >&2
  for name in $repeated; do
    git ls-files --cached --others --exclude-standard -- "*/$name" "$name" | sed 's/^/  /' >&2
  done
  exit 1
fi
