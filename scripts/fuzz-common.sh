# Sourced by the fuzzing scripts from the top of the tree: what every fuzz run shares.

# The flags every target runs with; a target's own, from tests/fuzz/corpus/<name>.options, come
# after them and win. The log lines the programs write for every refused input go to the closed
# standard error (-close_fd_mask=2); libFuzzer and the sanitizers still report on theirs.
default_options=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=2)

# Sets `options` to the flags of the fuzz program named $1 (one a line; blank lines and lines
# starting with "#" are skipped).
fuzz_options() {
  local file="tests/fuzz/corpus/${1%Fuzzer}.options"
  options=()
  if [ -f "$file" ]; then
    mapfile -t options < <(grep -v -E '^[[:space:]]*(#|$)' "$file")
  fi
}

# The environment of the fuzz programs: the leak checker's suppressions, and the programs' private
# temporary directory (their input files; the settings target's saves, flushed every run) on a
# memory-backed file system when there is one, removed at the end.
fuzz_environment() {
  export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0"
  if [ -z "${XDG_RUNTIME_DIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=$(mktemp -d /dev/shm/tavric-fuzz-XXXXXX)
    export TMPDIR
    trap 'rm -rf "$TMPDIR"' EXIT
  fi
}

# Sets `libraw_option` to the CMake flag that builds libraw from Debian's source with the fuzzer's
# instrumentation, when the set-up (scripts/install-deps.sh --fuzz) has fetched it, or to nothing:
# the raw conversion target then links the system's libraw and finds crashes only. Fetches
# nothing and changes nothing outside the tree; says which libraw is fuzzed.
libraw_source_option() {
  local source
  libraw_option=()
  if source=$(scripts/fetch-libraw-source.sh --present); then
    echo "== the raw conversion target fuzzes libraw $(cat "$source/.complete") built from $source"
    libraw_option=("-DTAVRIC_LIBRAW_SOURCE=$source")
  else
    echo "== libraw's source is not set up: the raw conversion target links the system's libraw"
    libraw_option=("-DTAVRIC_LIBRAW_SOURCE=")
  fi
}
