#!/usr/bin/env bash
# A long fuzzing campaign: builds the libFuzzer targets (as fuzz-smoke.sh does) and runs every
# target for the given minutes in libFuzzer's fork mode, each starting from its seeds and what
# earlier campaigns found. New corpus entries are merged into build/fuzz-campaign/corpus/<target>
# (never into the tree); crashes, timeouts, leaks and out-of-memory inputs are kept in
# build/fuzz-campaign/finds/. Prints each target's executions, executions a second, finds, and its
# coverage (edges and features) at the half-way point and at the end, so that a target that
# stopped learning shows; fails when anything was found.
#
#   nice -n 10 scripts/fuzz-campaign.sh [minutes per target, default 6] [target program ...]
#
# FUZZ_JOBS sets the workers of each target (default: the number of cores); FUZZ_PARALLEL the
# number of targets run at once (default 1), so that the campaign uses FUZZ_JOBS x FUZZ_PARALLEL
# cores and takes about (targets / FUZZ_PARALLEL) x minutes; FUZZ_BUILD_DIR the build folder
# (default build/fuzz, shared with fuzz-smoke.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
source scripts/fuzz-common.sh
libraw_source_option
minutes="${1:-6}"
shift || true
jobs="${FUZZ_JOBS:-$(nproc)}"
parallel="${FUZZ_PARALLEL:-1}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
campaign="build/fuzz-campaign"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ccache_args[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DTAVRIC_FUZZ=ON "${libraw_option[@]}" >/dev/null
# The targets named, or all of them.
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build "$build" --target fuzzers -j "$((jobs * parallel))"
  for fuzzer in "$build"/tests/fuzz/*Fuzzer; do targets+=("$(basename "$fuzzer")"); done
else
  cmake --build "$build" --target "${targets[@]}" -j "$((jobs * parallel))"
fi
fuzz_environment
mkdir -p "$campaign/finds" "$campaign/logs"

# The edges and features of fork mode's last status line at or before the given second of a log
# ("#<executions>: cov: <edges> ft: <features> ... time: <seconds>s ..."), as "<edges>/<features>".
coverage_at() {
  awk -v limit="$2" '/^#[0-9]+: cov: / {
      for (i = 1; i <= NF; i++) { if ($i == "cov:") cov = $(i + 1); if ($i == "ft:") ft = $(i + 1); if ($i == "time:") t = $(i + 1) + 0 }
      if (t <= limit) { last = cov "/" ft }
    } END { print (last == "" ? "-" : last) }' "$1"
}

# Runs one target and writes its summary line to $campaign/logs/<target>.summary.
run_target() {
  local name=$1 fuzzer corpus seeds log finds_before start status seconds executions finds half end rising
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
  local inputs=("$corpus")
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
  half=$(coverage_at "$log" $((seconds / 2)))
  end=$(coverage_at "$log" "$seconds")
  # Still learning when the second half added edges or features.
  rising=flat
  if [ "$half" != "$end" ]; then rising=rising; fi
  printf '%-32s %12s executions %9s/s %4s finds  cov/ft half-way %13s end %13s %-6s (exit %s)\n' \
    "$name" "$executions" "$((executions / (seconds > 0 ? seconds : 1)))" "$finds" "$half" "$end" "$rising" \
    "$status" >"$campaign/logs/$name.summary"
  cat "$campaign/logs/$name.summary"
  grep -E 'ERROR: |SUMMARY: |Test unit written to' "$log" | sort | uniq -c | head -n 20 || true
}

for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$name" &
done
wait

echo
echo "== campaign: $minutes min per target on $jobs workers, $parallel targets at once"
total_finds=0
for name in "${targets[@]}"; do
  cat "$campaign/logs/$name.summary"
  total_finds=$((total_finds + $(awk '{ print $5 }' "$campaign/logs/$name.summary")))
done
echo "finds: $total_finds (in $campaign/finds)"
[ "$total_finds" -eq 0 ]
