#!/usr/bin/env bash
# Runs one test command. LeakSanitizer's stop-the-world tracer now and then crashes at exit
# ("Tracer caught signal 11 ... LeakSanitizer has encountered a fatal error") after every test
# in the run has passed; that is the checker failing, not the code under test. Only in that
# case the command is run again, at most twice, so a real failure or a real leak report still
# fails.
set -uo pipefail
stderr_copy=$(mktemp)
trap 'rm -f "$stderr_copy"' EXIT
run() {
  # stdout passes through untouched (test discovery reads it); stderr is shown and copied.
  { "$@" 2>&1 1>&3 3>&- | tee "$stderr_copy" >&2; } 3>&1
  return "${PIPESTATUS[0]}"
}
checker_crashed() {
  grep -q "^Tracer caught signal" "$stderr_copy" \
    && grep -q "LeakSanitizer has encountered a fatal error" "$stderr_copy" \
    && ! grep -q "detected memory leaks" "$stderr_copy"
}
run "$@"
status=$?
for rerun in 1 2; do
  if [[ $status -eq 0 ]] || ! checker_crashed; then
    break
  fi
  echo "run-test.sh: the leak checker itself crashed; running the test again ($rerun)" >&2
  sleep 1
  run "$@"
  status=$?
done
exit "$status"
