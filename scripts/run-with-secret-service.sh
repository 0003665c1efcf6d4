#!/usr/bin/env bash
# Runs a command against a Secret Service of its own: a private D-Bus session with a
# gnome-keyring whose login collection is made and unlocked with a test password, in a
# throw-away home. Fails (never skips) when the keyring cannot be started or does not answer.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [arguments...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/data" "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
# No display: were anything to ask for a password, it fails instead of waiting for a person.
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL

# Inside the session: the daemon first, then a check that it owns the default collection.
inner='
set -euo pipefail
printf "%s" "tavric-test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
for attempt in $(seq 50); do
  if gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
       --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q /collection/; then
    exec "$@"
  fi
  sleep 0.1
done
echo "run-with-secret-service: gnome-keyring did not answer on the session bus" >&2
exit 1
'
status=0
dbus-run-session -- bash -c "$inner" run-with-secret-service "$@" || status=$?
exit $status
