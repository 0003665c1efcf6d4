#!/usr/bin/env bash
# Unpacks Debian's source of the installed libraw, with Debian's patches applied, into
# build/libraw-source (once), so that the fuzz build can compile libraw with the fuzzer's
# instrumentation. Needs apt's source package index (deb-src): when apt has none, entries for the
# release's suites are added from the archives apt already takes its packages from (a mirror
# included), and the index is fetched; that needs root or sudo, once. Prints the folder on
# success; fails, saying why on stderr and changing nothing in the tree, when the source cannot be had.
set -euo pipefail
cd "$(dirname "$0")/.."
target="$PWD/build/libraw-source"
if [ -f "$target/.complete" ]; then
  echo "$target"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# Waits for another apt or dpkg run instead of failing at once.
apt_update() { $sudo apt-get -o DPkg::Lock::Timeout=300 update -qq >&2; }
updated=""
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "fetch-libraw-source: no release name in /etc/os-release" >&2; exit 1; }
  # Each archive and suite of this release that apt reads packages from, as "<address> <suite>".
  archives=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' 2>/dev/null \
    | awk -v release="$codename" '$2 == release || $2 == release "-updates" || $2 == release "-security"' | sort -u)
  if [ -z "$archives" ]; then
    archives="http://deb.debian.org/debian/ $codename
http://deb.debian.org/debian/ $codename-updates
http://deb.debian.org/debian-security/ $codename-security"
  fi
  entries=$(echo "$archives" | while read -r uri suite; do
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n' "$uri" "$suite"
  done)
  echo "$entries" | $sudo tee /etc/apt/sources.list.d/tavric-deb-src.sources >/dev/null
  apt_update
  updated=1
fi
# Entries that apt has not fetched yet (a fresh machine's sources.list with deb-src lines).
if [ -z "$updated" ] && [ -z "$(apt-cache showsrc libraw 2>/dev/null)" ]; then
  apt_update
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
installed=$(dpkg-query -W -f='${Version}' libraw-dev 2>/dev/null || true)
upstream=${installed%%-*}
# A mirror may lack a version's files (a security update's tarball that moved); every version of
# the same upstream release is tried, the installed one first, and the newest Debian patches found
# are applied to the upstream tarball, which all of them share.
versions=$( { echo "$installed"; apt-cache showsrc libraw 2>/dev/null | sed -n 's/^Version: //p'; } | grep -F "$upstream" | awk '!seen[$0]++')
for version in $versions; do
  apt-get source --download-only -qq "libraw=$version" >/dev/null 2>&1 || true
done
orig=$(ls libraw_"$upstream".orig.tar.* 2>/dev/null | head -n 1)
patches=""
for version in $versions; do
  if [ -f "libraw_${version}.debian.tar.xz" ]; then patches="libraw_${version}.debian.tar.xz"; break; fi
done
if [ -z "$orig" ] || [ -z "$patches" ]; then
  echo "fetch-libraw-source: Debian's source of libraw $installed cannot be had" >&2
  exit 1
fi
mkdir unpacked debian-files
tar xf "$orig" -C unpacked --strip-components=1
tar xf "$patches" -C debian-files
if [ -f debian-files/debian/patches/series ]; then
  while read -r patch _; do
    case "$patch" in '' | '#'*) continue ;; esac
    patch -d unpacked -p1 -s --no-backup-if-mismatch <"debian-files/debian/patches/$patch"
  done <debian-files/debian/patches/series
fi
echo "$installed (patches of ${patches%.debian.tar.xz})" >unpacked/.complete
rm -rf "$target"
mkdir -p "$(dirname "$target")"
mv unpacked "$target"
echo "$target"
