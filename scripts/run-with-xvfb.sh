#!/usr/bin/env bash
# Runs a command against an X server of its own: a fresh Xvfb that picks a free display number
# itself (-displayfd), so that any number of these can start side by side, as ctest -j does.
# Usage: run-with-xvfb.sh COMMAND [ARGUMENTS...]
set -euo pipefail

if ! command -v Xvfb >/dev/null; then
  echo "run-with-xvfb.sh: Xvfb is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

workdir=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$workdir"
}
trap cleanup EXIT

# 24-bit colour, as a desktop has; no listening on TCP.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$workdir/display" 2>"$workdir/xvfb.log" &
xvfb_pid=$!

# The server writes its display number once it accepts connections.
for _ in $(seq 1 200); do
  if [ -s "$workdir/display" ] && grep -q '^[0-9]' "$workdir/display"; then
    break
  fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "run-with-xvfb.sh: Xvfb did not start:" >&2
    cat "$workdir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
if ! grep -q '^[0-9]' "$workdir/display"; then
  echo "run-with-xvfb.sh: Xvfb gave no display number" >&2
  exit 1
fi

# With no session bus address, the D-Bus library (SDL and libsecret use it) "autolaunches" a bus
# through a forked child, and a child forked from a sanitizer build's threads can hang for good on
# an allocator lock another thread held at the fork: a program under test then never shows its
# window. An address where no bus listens makes every connection fail at once instead, as on a
# machine without a session bus; a caller that has a bus (run-with-secret-service.sh) keeps it.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$workdir/no-session-bus"
fi

status=0
DISPLAY=":$(head -n1 "$workdir/display")" "$@" || status=$?
exit "$status"
