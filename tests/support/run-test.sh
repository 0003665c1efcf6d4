#!/usr/bin/env bash
# Runs one test command. LeakSanitizer's stop-the-world tracer now and then crashes at exit
# ("Tracer caught signal 11 ... LeakSanitizer has encountered a fatal error") after every test
# in the run has passed; that is the checker failing, not the code under test. Only in that
# case the command is run once more, so a real failure or a real leak report still fails.
set -uo pipefail
stderr_copy=$(mktemp)
trap 'rm -f "$stderr_copy"' EXIT
run() {
  # stdout passes through untouched (test discovery reads it); stderr is shown and copied.
  { "$@" 2>&1 1>&3 3>&- | tee "$stderr_copy" >&2; } 3>&1
  return "${PIPESTATUS[0]}"
}
run "$@"
status=$?
if [[ $status -ne 0 ]] \
  && grep -q "^Tracer caught signal" "$stderr_copy" \
  && grep -q "LeakSanitizer has encountered a fatal error" "$stderr_copy" \
  && ! grep -q "detected memory leaks" "$stderr_copy"; then
  echo "run-test.sh: the leak checker itself crashed; running the test again" >&2
  run "$@"
  status=$?
fi
exit "$status"
