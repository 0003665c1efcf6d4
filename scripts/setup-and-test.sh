#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every fuzz target for a short bounded time, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-header-names.sh
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIC_SANITIZE=ON -DTAVRIC_BUILD_BENCH=OFF
cmake --build build/test -j "$jobs"
scripts/fuzz-smoke.sh
ctest --test-dir build/test --output-on-failure -j "$jobs"
