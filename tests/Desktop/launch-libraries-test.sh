#!/usr/bin/env bash
# What a launch maps before its first frame: the editor's libraries, as the dynamic linker finds
# them, hold none of FFmpeg's (the movie player opens them when the first movie opens), so a
# launch does not map and relocate them and the fifty-odd libraries they need.
# Usage: launch-libraries-test.sh EDITOR
set -euo pipefail
editor="$1"
libraries=$(ldd "$editor")
echo "$libraries" | grep -q 'libc\.so' || { echo "FAIL: ldd listed nothing for $editor" >&2; exit 1; }
if found=$(echo "$libraries" | grep -E 'lib(avcodec|avformat|avutil|swscale|swresample)\.so'); then
  echo "FAIL: the editor loads FFmpeg at launch:" >&2
  echo "$found" >&2
  exit 1
fi
echo "$(echo "$libraries" | wc -l) libraries, none of FFmpeg's"
