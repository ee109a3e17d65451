#!/usr/bin/env bash
# Installs what the build needs on Debian 12 and fetches the Lua 5.2.4 source
# that the lua52.dll stand-in is built from. Safe to run again: it only does
# what is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/.deps"
lua_tarball="lua5.2_5.2.4.orig.tar.gz"
lua_sha256="86fb7e23cbbddfcd92684e5f8017ff41c9112251d1656dbece415a97fad171c0"

die() { echo "setup: $*" >&2; exit 1; }

packages=(clang lld cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest)
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do have_package "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    die "missing Debian packages: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}"
  fi
  echo "setup: installing ${missing[*]}"
  apt-get update -qq || die "apt-get update failed; check the network and /etc/apt/sources"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || die "apt-get install ${missing[*]} failed"
fi
for tool in clang++ ld.lld cmake ninja wine wineserver setarch; do
  command -v "$tool" >/dev/null || die "$tool not found on PATH after installing packages"
done
[ -d /usr/lib/gcc/x86_64-w64-mingw32/12-posix ] \
  || die "MinGW-w64 libstdc++ not found in /usr/lib/gcc/x86_64-w64-mingw32/12-posix (package g++-mingw-w64-x86-64-posix)"

check_lua() { echo "$lua_sha256  $cache/$lua_tarball" | sha256sum -c --status; }

mkdir -p "$cache"
if [ ! -f "$cache/$lua_tarball" ] || ! check_lua; then
  rm -f "$cache/$lua_tarball"
  # A private apt state with deb-src entries for the machine's own suites, so
  # that the machine's apt configuration is left untouched.
  apt_dir="$cache/apt"
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > "$apt_dir/sources.list" || true
  fi
  touch "$apt_dir/sources.list"
  apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
            -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
            -o "Dir::State::Lists=$apt_dir/lists"
            -o "Dir::Cache=$apt_dir/cache"
            -o "Debug::NoLocking=1"
            -o "APT::Sandbox::User=root")
  echo "setup: fetching the Lua 5.2.4 source package"
  apt-get "${apt_opts[@]}" -qq update \
    || die "could not read the Debian source index; check the network, then run this again"
  (cd "$apt_dir" && apt-get "${apt_opts[@]}" -qq source --download-only lua5.2) \
    || die "apt-get source lua5.2 failed; check the network, then run this again"
  mv "$apt_dir/$lua_tarball" "$cache/" 2>/dev/null || die "the source package did not contain $lua_tarball"
  check_lua || { rm -f "$cache/$lua_tarball"; die "$lua_tarball has a wrong sha256 (expected $lua_sha256); deleted it, run this again"; }
fi
src="$cache/lua-5.2.4"
if [ ! -f "$src/src/lobject.h" ]; then
  rm -rf "$src" && mkdir -p "$src"
  tar -xzf "$cache/$lua_tarball" -C "$src" --strip-components=1 || die "could not unpack $lua_tarball"
fi
[ -f "$src/src/lobject.h" ] || die "unpacked Lua source not found in $src"
