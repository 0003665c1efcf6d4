#!/usr/bin/env bash
# The install step into a scratch prefix whose name needs quoting: the files land where the
# desktop looks for them, the editor lies beside the launcher, the entry passes
# desktop-file-validate and lists the photo types and
# the login callback scheme, the launcher starts the program with the installed resources, and
# a second install over the first works. 77 (skipped) without desktop-file-validate.
set -euo pipefail
tree="$(cd "$(dirname "$0")/../.." && pwd)"
command -v desktop-file-validate > /dev/null || { echo "no desktop-file-validate"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat > "$scratch/program" <<'PROGRAM'
#!/bin/sh
printf '%s|%s\n' "$TAVRIC_RESOURCE_DIR" "$*"
PROGRAM
chmod +x "$scratch/program"
printf '#!/bin/sh\n' > "$scratch/tavric-editor"
chmod +x "$scratch/tavric-editor"
# "&" and "|" once broke the entry's Exec line, which was pasted into an editing command.
prefix="$scratch/pre fix's & co|x"
for round in 1 2; do
  TAVRIC_PROGRAM="$scratch/program" "$tree/scripts/install.sh" "$prefix" > /dev/null || fail "install round $round"
done

entry="$prefix/share/applications/tavric.desktop"
desktop-file-validate "$entry" || fail "the entry does not validate"
for type in image/jpeg image/png image/heic image/tiff image/webp image/x-adobe-dng image/x-canon-cr2 \
            x-scheme-handler/tavricipad; do
  grep -q "^MimeType=.*$type;" "$entry" || fail "the entry lacks $type"
done
for size in 48 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/tavric.png"
  dims=$(python3 -c "import struct,sys; d=open(sys.argv[1],'rb').read(24); print(*struct.unpack('>II', d[16:24]))" "$png")
  [ "$dims" = "$size $size" ] || fail "icon $png is $dims"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/tavric.svg" ] || fail "no scalable icon"
[ -x "$prefix/lib/tavric/tavric-editor" ] || fail "no editor beside the launcher"
[ -f "$prefix/share/tavric/Resources/Shaders/$(ls "$tree/Resources/Shaders" | head -1)" ] || fail "no resources"
out=$("$prefix/bin/tavric" "a b" c)
[ "$out" = "$prefix/share/tavric/Resources|a b c" ] || fail "the launcher passed: $out"
exec_line=$(grep '^Exec=' "$entry")
[ "$exec_line" = "Exec=\"$prefix/bin/tavric\" %U" ] || fail "the entry starts: $exec_line"

# The file-hosting scheme follows the program's setting, not the install.
! grep -q "x-scheme-handler/db-" "$entry" || fail "the entry fixes a file-hosting scheme"
if TAVRIC_MICROBLOG_CONSUMER_KEY="x;y" TAVRIC_PROGRAM="$scratch/program" "$tree/scripts/install.sh" "$scratch/other" 2> /dev/null; then
  fail "a malformed consumer key was accepted"
fi
TAVRIC_MICROBLOG_CONSUMER_KEY=AbC123 TAVRIC_PROGRAM="$scratch/program" "$tree/scripts/install.sh" "$scratch/microblog" > /dev/null
grep -q "x-scheme-handler/twitterkit-abc123;" "$scratch/microblog/share/applications/tavric.desktop" || fail "no twitterkit- scheme"
echo "install step: ok"
