#!/usr/bin/env bash
# Opens the editor: installs what is missing, builds the program optimised (build/release) and
# starts it on the photo given; without one, the editor comes back with its last session, or
# opens its Load menu the first time.
#
# Without a display ($DISPLAY unset) it says so and runs the same program under a private Xvfb
# instead, scripted: the photo (the sample photo shipped in Resources/Photos when none is given)
# opens and fades to grey, one stroke paints its colour back, and the program writes a
# screenshot of its window and the exported photo, whose paths it prints.
# Usage: setup-and-run.sh [PHOTO]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

photo="${1:-}"
if [ -n "$photo" ]; then
  if [ ! -f "$photo" ]; then
    echo "setup-and-run.sh: no photo at $photo" >&2
    exit 1
  fi
  photo=$(realpath "$photo")
fi

scripts/install-deps.sh
source scripts/ccache-env.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIC_BUILD_TESTS=OFF -DTAVRIC_BUILD_BENCH=OFF \
  "${ccache_args[@]}" >/dev/null
cmake --build build/release -j "$(nproc)" --target tavric

if [ -n "${DISPLAY:-}" ]; then
  exec build/release/App/tavric ${photo:+"$photo"}
fi

echo "No display (DISPLAY is not set): running the editor under a private Xvfb, scripted."
out=$(mktemp -d "${TMPDIR:-/tmp}/tavric-run.XXXXXX")
scripts/run-with-xvfb.sh build/release/App/tavric --script "$out" "${photo:-$root/Resources/Photos/sample.jpg}"
