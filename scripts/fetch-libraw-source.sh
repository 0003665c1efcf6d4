#!/usr/bin/env bash
# Debian's source of the installed libraw, with Debian's patches applied, unpacked once per user
# into ${XDG_CACHE_HOME:-~/.cache}/tavric-libraw-source/<version>, so that the fuzz build can
# compile libraw with the fuzzer's instrumentation. Every clone of the tree shares it, as they share
# the compiler cache.
#
#   fetch-libraw-source.sh            set-up (scripts/install-deps.sh --fuzz): fetches the source
#                                     when it is not there yet. Needs apt's source package index
#                                     (deb-src): when apt has none, entries for the release's suites
#                                     are added from the archives apt already takes its packages from
#                                     (a mirror included) and the index is fetched; that needs root
#                                     or sudo, once. Says on stderr what it did.
#   fetch-libraw-source.sh --present  the fuzz runs: never asks apt and changes nothing; fails,
#                                     saying why, when the set-up has not fetched the source.
# Prints the folder on success; fails, saying why on stderr, when the source cannot be had.
set -euo pipefail

installed=$(dpkg-query -W -f='${Version}' libraw-dev 2>/dev/null || true)
if [ -z "$installed" ]; then
  echo "fetch-libraw-source: libraw-dev is not installed" >&2
  exit 1
fi
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tavric-libraw-source"
target="$cache/$installed"
if [ -f "$target/.complete" ]; then
  echo "$target"
  exit 0
fi
if [ "${1:-}" = --present ]; then
  echo "fetch-libraw-source: Debian's source of libraw $installed is not in $cache (scripts/install-deps.sh --fuzz fetches it)" >&2
  exit 1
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
  echo "fetch-libraw-source: apt had no source index; added /etc/apt/sources.list.d/tavric-deb-src.sources and refreshed apt's lists" >&2
  apt_update
  updated=1
fi
# Entries that apt has not fetched yet (a fresh machine's sources.list with deb-src lines).
if [ -z "$updated" ] && [ -z "$(apt-cache showsrc libraw 2>/dev/null)" ]; then
  echo "fetch-libraw-source: refreshing apt's lists for its source index" >&2
  apt_update
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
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
mkdir -p "$cache"
# Sources of other versions are of no more use once this one is installed.
find "$cache" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
mv unpacked "$target"
echo "fetch-libraw-source: unpacked Debian's source of libraw $installed into $target" >&2
echo "$target"
