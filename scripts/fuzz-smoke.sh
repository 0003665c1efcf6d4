#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time over a copy of its
# seed corpus. Any crash, leak or sanitizer report fails the run. FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
source scripts/fuzz-common.sh
libraw_source_option
seconds="${FUZZ_SECONDS:-20}"
# Only the fuzz programs and the libraries they link are built; -O1 -g1 as in the test build.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ccache_args[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DTAVRIC_FUZZ=ON "${libraw_option[@]}" >/dev/null
cmake --build build/fuzz --target fuzzers -j "$(nproc)"
fuzz_environment
# One target per core at a time: each runs for its full time, and the whole smoke takes about
# (targets / cores) x FUZZ_SECONDS.
run_target() {
  local fuzzer=$1 name seeds work
  name=$(basename "$fuzzer")
  seeds="tests/fuzz/corpus/${name%Fuzzer}"
  work="build/fuzz/corpus/$name"
  rm -rf "$work" && mkdir -p "$work"
  if [ -d "$seeds" ]; then cp -r "$seeds"/. "$work"/; fi
  fuzz_options "$name"
  echo "${options[*]}" >"build/fuzz/$name.flags"
  if "$fuzzer" -max_total_time="$seconds" "${default_options[@]}" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/$name-" "${options[@]}" "$work" >"build/fuzz/$name.log" 2>&1; then
    echo ok >"build/fuzz/$name.status"
  else
    echo failed >"build/fuzz/$name.status"
  fi
}
jobs=$(nproc)
targets=(build/fuzz/tests/fuzz/*Fuzzer)
for fuzzer in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$fuzzer" &
done
wait
for fuzzer in "${targets[@]}"; do
  name=$(basename "$fuzzer")
  log="build/fuzz/$name.log"
  echo "== fuzzed $name for ${seconds}s $(cat "build/fuzz/$name.flags")"
  if [ "$(cat "build/fuzz/$name.status")" = ok ]; then
    tail -n 6 "$log"
  else
    # The whole report, with the input in Base64, so that the find can be reproduced from the log.
    echo "== $name failed; its report:"
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED|RELOAD)' "$log" | tail -n 80
    failed=1
  fi
done
exit "${failed:-0}"
