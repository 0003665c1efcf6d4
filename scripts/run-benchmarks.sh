#!/usr/bin/env bash
# Installs what is missing, builds everything optimised and runs the benchmarks, printing their
# figures and, at the end, a summary table of the headline ones.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
source scripts/ccache-env.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIC_BUILD_TESTS=OFF -DTAVRIC_BUILD_BENCH=ON "${ccache_args[@]}"
cmake --build build/release -j "$(nproc)"
# Each program prints its own figures and writes them to a JSON file; the run ends with one table
# of the headline figures beside their references.
results=build/release/bench-results
mkdir -p "$results"
rm -f "$results"/*.json
failed=()
for b in build/release/bench/*Bench; do
  echo "== $(basename "$b")"
  # The window host's and the program's benchmarks open windows: each gets an X server of its own.
  launcher=()
  # The keychain's reads a gnome-keyring of their own.
  case "$(basename "$b")" in
    WindowHost* | AppLaunch* | TouchToPhoton* | Rotation* | ClipboardPaste* | TutorialWindow* | Toolbar* | ExportActions*)
      launcher=(scripts/run-with-xvfb.sh) ;;
    Keychain*) launcher=(scripts/run-with-secret-service.sh) ;;
  esac
  # A program that fails leaves its rows without figures, which the summary names; the others
  # still run, and the command fails at the end.
  if ! "${launcher[@]}" "$b" --benchmark_counters_tabular=true --benchmark_out="$results/$(basename "$b").json" \
      --benchmark_out_format=json; then
    failed+=("$(basename "$b")")
  fi
done
python3 scripts/benchmark-summary.py "$results"/*.json
if ((${#failed[@]})); then
  echo "These programs failed: ${failed[*]}" >&2
  exit 1
fi
