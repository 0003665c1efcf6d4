#!/usr/bin/env bash
# A long fuzzing campaign: builds the libFuzzer targets (as fuzz-smoke.sh does) and runs every
# target in turn for the given minutes on every core (libFuzzer's fork mode, one worker a core),
# each starting from its seeds and what earlier campaigns found. New corpus entries are merged
# into build/fuzz-campaign/corpus/<target> (never into the tree); crashes, timeouts, leaks and
# out-of-memory inputs are kept in build/fuzz-campaign/finds/. Prints each target's executions,
# executions a second and finds, and fails when anything was found.
#
#   nice -n 10 scripts/fuzz-campaign.sh [minutes per target, default 6] [target program ...]
#
# FUZZ_JOBS sets the number of workers (default: the number of cores); FUZZ_BUILD_DIR the build
# folder (default build/fuzz, shared with fuzz-smoke.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
source scripts/fuzz-common.sh
libraw_source_option
minutes="${1:-6}"
shift || true
jobs="${FUZZ_JOBS:-$(nproc)}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
campaign="build/fuzz-campaign"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ccache_args[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DTAVRIC_FUZZ=ON "${libraw_option[@]}" >/dev/null
# The targets named, or all of them.
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build "$build" --target fuzzers -j "$jobs"
  for fuzzer in "$build"/tests/fuzz/*Fuzzer; do targets+=("$(basename "$fuzzer")"); done
else
  cmake --build "$build" --target "${targets[@]}" -j "$jobs"
fi
fuzz_environment
mkdir -p "$campaign/finds" "$campaign/logs"

summary=()
total_finds=0
for name in "${targets[@]}"; do
  fuzzer="$build/tests/fuzz/$name"
  corpus="$campaign/corpus/$name"
  mkdir -p "$corpus"
  seeds="tests/fuzz/corpus/${name%Fuzzer}"
  fuzz_options "$name"
  log="$campaign/logs/$name.log"
  finds_before=$(find "$campaign/finds" -name "$name-*" | wc -l)
  echo "== $name: $minutes min on $jobs workers ${options[*]}"
  start=$(date +%s)
  # Fork mode merges what each worker finds into the first corpus folder; the seeds are read only.
  # A find does not end the run: it is kept and the workers go on.
  inputs=("$corpus")
  if [ -d "$seeds" ]; then inputs+=("$seeds"); fi
  status=0
  "$fuzzer" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time=$((minutes * 60)) "${default_options[@]}" -print_final_stats=1 \
    -artifact_prefix="$campaign/finds/$name-" "${options[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
  seconds=$(( $(date +%s) - start ))
  # Fork mode's status lines start with "#<executions in all workers>:".
  executions=$(grep -E '^#[0-9]+:' "$log" | tail -n 1 | sed -E 's/^#([0-9]+):.*/\1/')
  executions=${executions:-0}
  finds=$(( $(find "$campaign/finds" -name "$name-*" | wc -l) - finds_before ))
  total_finds=$((total_finds + finds))
  line=$(printf '%-32s %12s executions %9s/s %4s finds  (exit %s)' "$name" "$executions" \
    "$((executions / (seconds > 0 ? seconds : 1)))" "$finds" "$status")
  summary+=("$line")
  echo "$line"
  grep -E 'ERROR: |SUMMARY: |Test unit written to' "$log" | sort | uniq -c | head -n 20 || true
done

echo
echo "== campaign: $minutes min per target on $jobs workers"
printf '%s\n' "${summary[@]}"
echo "finds: $total_finds (in $campaign/finds)"
[ "$total_finds" -eq 0 ]
