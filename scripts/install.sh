#!/usr/bin/env bash
# Installs the program for the current user (or under any prefix): the program, its resources,
# its icon and a desktop entry that opens photos and the program's login callback links.
#
#   scripts/install.sh [PREFIX]          PREFIX defaults to ~/.local
#
# TAVRIC_PROGRAM names the program to install (default: build/release/App/tavric of this tree):
# the small launcher, with the editor (tavric-editor) beside it, or where TAVRIC_EDITOR says.
# The file-hosting service's login callback scheme ("db-" and the "DropboxAppKey" setting) is not
# listed here: the program registers it beside this entry whenever the setting changes.
# TAVRIC_MICROBLOG_CONSUMER_KEY, when set, adds the microblogging client's sign-in callback scheme
# ("twitterkit-" and the key in lower case) the same way.
#
# Layout: PREFIX/lib/tavric/tavric (the launcher, which hands files to a running editor or
# becomes the editor beside it), PREFIX/lib/tavric/tavric-editor, PREFIX/share/tavric/Resources,
# PREFIX/bin/tavric (starts the program with its resources), the icon in
# PREFIX/share/icons/hicolor (48, 128 and 256 pixels and scalable), the entry in
# PREFIX/share/applications/tavric.desktop, checked with desktop-file-validate when it is there.
set -euo pipefail
tree="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${1:-$HOME/.local}"
program="${TAVRIC_PROGRAM:-$tree/build/release/App/tavric}"
editor="${TAVRIC_EDITOR:-$(dirname "$program")/tavric-editor}"
microblog_key="${TAVRIC_MICROBLOG_CONSUMER_KEY:-}"

if [ ! -x "$program" ]; then
  echo "install.sh: no program at $program (build it first, or set TAVRIC_PROGRAM)" >&2
  exit 1
fi
if [ ! -x "$editor" ]; then
  echo "install.sh: no editor at $editor (build it first, or set TAVRIC_EDITOR)" >&2
  exit 1
fi
if [ -n "$microblog_key" ] && ! [[ "$microblog_key" =~ ^[A-Za-z0-9]{1,64}$ ]]; then
  echo "install.sh: TAVRIC_MICROBLOG_CONSUMER_KEY must be letters and digits" >&2
  exit 1
fi
case "$prefix" in /*) ;; *) prefix="$(pwd)/$prefix" ;; esac

install -d "$prefix/bin" "$prefix/lib/tavric" "$prefix/share/tavric" "$prefix/share/applications"
# The editor first: a launcher installed alone would find no editor beside it.
install -m 0755 "$editor" "$prefix/lib/tavric/tavric-editor"
install -m 0755 "$program" "$prefix/lib/tavric/tavric"

# The resources are replaced whole: a folder built beside the old one and swapped in.
rm -rf "$prefix/share/tavric/Resources.new"
cp -R "$tree/Resources" "$prefix/share/tavric/Resources.new"
rm -rf "$prefix/share/tavric/Resources.old"
if [ -d "$prefix/share/tavric/Resources" ]; then
  mv "$prefix/share/tavric/Resources" "$prefix/share/tavric/Resources.old"
fi
mv "$prefix/share/tavric/Resources.new" "$prefix/share/tavric/Resources"
rm -rf "$prefix/share/tavric/Resources.old"

# Single-quoted for the launcher (a ' becomes '\''), whatever characters the prefix holds.
single_quoted() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
quoted_resources=$(single_quoted "$prefix/share/tavric/Resources")
quoted_program=$(single_quoted "$prefix/lib/tavric/tavric")
cat > "$prefix/bin/tavric.new" <<LAUNCHER
#!/bin/sh
# Starts Tavric with its installed resources (written by scripts/install.sh).
if [ -z "\${TAVRIC_RESOURCE_DIR:-}" ]; then
  TAVRIC_RESOURCE_DIR=$quoted_resources
  export TAVRIC_RESOURCE_DIR
fi
exec $quoted_program "\$@"
LAUNCHER
chmod 0755 "$prefix/bin/tavric.new"
mv "$prefix/bin/tavric.new" "$prefix/bin/tavric"

for size in 48 128 256; do
  install -D -m 0644 "$tree/Resources/Icons/tavric-$size.png" "$prefix/share/icons/hicolor/${size}x${size}/apps/tavric.png"
done
install -D -m 0644 "$tree/Resources/Icons/tavric.svg" "$prefix/share/icons/hicolor/scalable/apps/tavric.svg"

# The entry starts the launcher by its full path; a path with spaces or quotes is quoted as the
# desktop entry format asks (inside double quotes, \ " ` $ escaped by a backslash).
exec_path="$prefix/bin/tavric"
if [[ "$exec_path" =~ [[:space:]\"\'\\\`\$\;\&\|\<\>\~\*\?\#\(\)] ]]; then
  escaped=$(printf '%s' "$exec_path" | sed -e 's/[\\"`$]/\\\\&/g')
  exec_path="\"$escaped\""
fi
entry="$prefix/share/applications/tavric.desktop"
extra_types=""
if [ -n "$microblog_key" ]; then
  extra_types="x-scheme-handler/twitterkit-${microblog_key,,};"
fi
# Line by line, so that no character of the path is read as an editing command.
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    "Exec=tavric %U") printf 'Exec=%s %%U\n' "$exec_path" ;;
    MimeType=*) printf '%s%s\n' "$line" "$extra_types" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$tree/Resources/Desktop/tavric.desktop" > "$entry.new"
if command -v desktop-file-validate > /dev/null; then
  # The checker wants the file's own name; it reads a copy in a private folder.
  check=$(mktemp -d)
  trap 'rm -rf "$check"' EXIT
  cp "$entry.new" "$check/tavric.desktop"
  if ! desktop-file-validate "$check/tavric.desktop"; then
    rm -f "$entry.new"
    echo "install.sh: the desktop entry does not validate" >&2
    exit 1
  fi
fi
mv "$entry.new" "$entry"

# The desktop's caches of handlers and icons, where its tools are installed.
if command -v update-desktop-database > /dev/null; then
  update-desktop-database -q "$prefix/share/applications" || true
fi
if command -v gtk-update-icon-cache > /dev/null && [ -f "$prefix/share/icons/hicolor/index.theme" ]; then
  gtk-update-icon-cache -q "$prefix/share/icons/hicolor" || true
fi
echo "Installed Tavric under $prefix: run $prefix/bin/tavric [PHOTO]"
