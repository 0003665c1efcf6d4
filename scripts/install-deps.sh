#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the program need.
# Idempotent: asks apt only for what is missing, and refreshes the package lists only then.
# With --fuzz (the test set-up) it also fetches Debian's source of libraw once, for the fuzz build
# (scripts/fetch-libraw-source.sh), so that the fuzz runs themselves never touch apt or /etc.
# Usage: install-deps.sh [--fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz=""
case "${1:-}" in
  --fuzz) fuzz=1 ;;
  "") ;;
  *) echo "usage: install-deps.sh [--fuzz]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev python3
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libplist-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs libexif-dev libpng-dev libheif-dev libtiff-dev libwebp-dev liblcms2-dev
  libraw-dev uuid-dev libcairo2-dev libpango1.0-dev liblitehtml-dev fonts-lato fonts-inter fonts-dejavu-core
  libvips-tools time tzdata
  libicu-dev libsqlite3-dev
  libsdl2-dev libxi-dev libxrandr-dev xvfb xauth desktop-file-utils openbox xdotool x11-apps
  libxcb1-dev libxcb-xfixes0-dev xclip
  libv4l-dev
  libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev
  libexpat1-dev python3-oauthlib python3-multipart
  libsecret-1-dev libsecret-tools gnome-keyring dbus-daemon libglib2.0-bin
  python3-dbusmock
  libcups2-dev cups-daemon
  libgmime-3.0-dev python3-aiosmtpd
  libgumbo-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
)

# One query for all of them: dpkg-query takes a second each on a busy machine.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null \
  | awk '/ install ok installed$/ { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qxF "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Without the source the fuzz runs still run, on the system's libraw, and say so.
if [ -n "$fuzz" ] && ! scripts/fetch-libraw-source.sh >/dev/null; then
  echo "install-deps: libraw's source could not be fetched; the raw fuzz target will link the system's libraw" >&2
fi
