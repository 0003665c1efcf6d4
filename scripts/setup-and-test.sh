#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every fuzz target for a short bounded time, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --fuzz
scripts/check-header-names.sh
scripts/check-leaf-libraries.py
source scripts/ccache-env.sh
jobs=$(nproc)
# -O1 -g1: the sanitizers need little optimisation to be fast enough, and line tables are all
# their reports use; -O2 -g takes half as long again to compile (twice as long for the test files).
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ccache_args[@]}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DTAVRIC_SANITIZE=ON -DTAVRIC_BUILD_BENCH=OFF
cmake --build build/test -j "$jobs"
scripts/fuzz-smoke.sh
# Every process the tests start carries this mark, so that a server a test left running is found
# afterwards, and only this run's.
export TAVRIC_TEST_RUN="$(date +%s%N)-$$"
tests_status=0
# A test that hangs fails with its output after 30 minutes instead of holding CI until its limit.
ctest --test-dir build/test --output-on-failure --timeout 1800 -j "$jobs" || tests_status=$?
# Days and times are shown in the machine's zone, and a test written where it was UTC may hold only
# there: the programs that need no GL context and no X server run once more fourteen hours east of
# UTC, where the virtual clock's evening is already the next day.
TZ=Pacific/Kiritimati ctest --test-dir build/test --output-on-failure --timeout 1800 -j "$jobs" \
  -E 'GLTests|^DesktopTests|^SecretServiceTests|^InstallStep' || tests_status=$?
scripts/check-test-servers.py "$TAVRIC_TEST_RUN" || tests_status=1
exit "$tests_status"
