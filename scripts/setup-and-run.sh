#!/usr/bin/env bash
# Installs what is missing, builds everything optimised and runs the benchmarks, printing their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIC_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/*Bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
