#!/usr/bin/env bash
# The benchmark summary on small result files: a row with both figures shows its ratio, its aim met
# and its program's load; a row whose figure is missing says it has none instead of passing; a
# result file left half-written by a program that stopped is named and the other files still count;
# a benchmark name measured by two programs is not credited to either.
set -euo pipefail
tree="$(cd "$(dirname "$0")/../.." && pwd)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

result() { # program, load, then NAME=MILLISECONDS for each benchmark
  local program=$1 load=$2
  shift 2
  local entries=() name
  for name in "$@"; do
    entries+=("{\"name\": \"${name%%=*}/real_time\", \"run_type\": \"iteration\", \"real_time\": ${name#*=}, \"time_unit\": \"ms\"}")
  done
  local IFS=,
  printf '{"context": {"executable": "/x/%s", "load_avg": [%s, 1, 1]}, "benchmarks": [%s]}\n' \
    "$program" "$load" "${entries[*]}"
}
result FlickrTagListBench 3.5 "BM_TagListOpens=20" "BM_IcuSortOfTheTags=10" > "$scratch/tags.json"
printf '{"context": {"executable": "/x/Half' > "$scratch/half.json"
summary=$(python3 "$tree/scripts/benchmark-summary.py" "$scratch/tags.json" "$scratch/half.json") || fail "the summary stopped"
row() { grep -F "$1" <<< "$summary" || fail "no row for $1"; }

tags=$(row "tag list of 9 999 tags opens")
[[ $tags =~ 2\.00[[:space:]]+\<=\ 3x[[:space:]]+yes[[:space:]]+3\.5$ ]] || fail "tag list row: $tags"
chooser=$(row "file chooser, first screen of 5 000 files, warm")
[[ $chooser =~ n/a.*no\ figure ]] || fail "a row without its figure: $chooser"
grep -q "not read: $scratch/half.json" <<< "$summary" || fail "the half-written file is not named"

result OtherBench 2 "BM_TagListOpens=5" > "$scratch/other.json"
summary=$(python3 "$tree/scripts/benchmark-summary.py" "$scratch/tags.json" "$scratch/other.json") || fail "the summary stopped"
tags=$(row "tag list of 9 999 tags opens")
[[ $tags =~ no\ figure ]] || fail "a name measured by two programs was credited: $tags"
grep -q "measured by both FlickrTagListBench and OtherBench" <<< "$summary" || fail "the clash is not named"
echo "benchmark summary: all cases pass"
