#!/usr/bin/env bash
# Installs what the build needs on Debian 12 and fetches the sources it
# compiles: Lua 5.2.4 (the lua52.dll stand-in), the Zydis disassembler and
# the Zycore headers it needs. Safe to run again: it only does what is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/.deps"

die() { echo "setup: $*" >&2; exit 1; }

packages=(clang lld llvm cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest locales lua-check python3 unzip)
have_package() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in "${packages[@]}"; do have_package "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    die "missing Debian packages: ${missing[*]}; install them with: sudo apt-get install ${missing[*]}"
  fi
  echo "setup: installing ${missing[*]}"
  apt-get update -qq \
    || die "apt-get update failed; check the network and the sources in /etc/apt/sources.list and /etc/apt/sources.list.d/, then run this again"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    || die "apt-get install ${missing[*]} failed; fix what its messages above name, then run this again"
fi
# Each tool and the package that puts it on PATH.
for tool_package in clang++:clang ld.lld:lld cmake:cmake ninja:ninja-build wine:wine \
                    wineserver:wine setarch:util-linux python3:python3 unzip:unzip; do
  tool=${tool_package%%:*} package=${tool_package#*:}
  command -v "$tool" >/dev/null \
    || die "$tool not found on PATH, though package $package is installed; reinstall it (sudo apt-get install --reinstall $package) or add the folder that holds $tool to PATH, then run this again"
done
[ -d /usr/lib/gcc/x86_64-w64-mingw32/12-posix ] \
  || die "MinGW-w64's libstdc++ is not in /usr/lib/gcc/x86_64-w64-mingw32/12-posix; install it (sudo apt-get install --reinstall g++-mingw-w64-x86-64-posix), then run this again"

# Sources that the build compiles, each checked by its sha256 before use.
lua_tarball="lua5.2_5.2.4.orig.tar.gz"
lua_sha256="86fb7e23cbbddfcd92684e5f8017ff41c9112251d1656dbece415a97fad171c0"
zydis_tarball="zydis_4.0.0.orig.tar.gz"
zydis_sha256="e990107f80c62afc1deb51de230023a1098db801b8ea6bf483e296d45459e234"
zycore_deb="libzycore-dev_1.4.1-1_amd64.deb"
zycore_sha256="20daa9552e632c9a08443690c6933c34f2f63a8d2eb60125688823a20f7322c3"

checked() { echo "$2  $cache/$1" | sha256sum -c --status 2>/dev/null; }

mkdir -p "$cache"
apt_ready=false
# A private apt state with the machine's own suites (binary and source), so
# that the machine's apt configuration is left untouched.
private_apt() {
  apt_dir="$cache/apt"
  apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
            -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
            -o "Dir::State::Lists=$apt_dir/lists"
            -o "Dir::State::status=$apt_dir/status"
            -o "Dir::Cache=$apt_dir/cache"
            -o "Debug::NoLocking=1"
            -o "APT::Sandbox::User=root")
  $apt_ready && return 0
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list > "$apt_dir/sources.list" || true
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >> "$apt_dir/sources.list" || true
  fi
  touch "$apt_dir/sources.list" "$apt_dir/status"
  apt-get "${apt_opts[@]}" -qq update \
    || die "could not read the Debian package index; check the network, then run this again"
  apt_ready=true
}

# fetch FILE SHA256 WHAT COMMAND...: runs the apt command in the private
# state unless FILE is already here and checked.
fetch() {
  local file=$1 sha=$2 what=$3
  shift 3
  checked "$file" "$sha" && return 0
  rm -f "$cache/$file"
  private_apt
  echo "setup: fetching $what"
  (cd "$apt_dir" && apt-get "${apt_opts[@]}" -qq "$@") \
    || die "apt-get $* failed; check the network, then run this again"
  mv "$apt_dir/$file" "$cache/" 2>/dev/null \
    || die "apt-get $* did not give $file (has the Debian archive another version now?); delete $cache/apt and run this again, or fetch $file by hand into $cache/"
  checked "$file" "$sha" \
    || { rm -f "$cache/$file"; die "$file has a wrong sha256 (expected $sha); deleted it, run this again"; }
}

fetch "$lua_tarball" "$lua_sha256" "the Lua 5.2.4 source package" source --download-only lua5.2
fetch "$zydis_tarball" "$zydis_sha256" "the Zydis 4.0.0 source package" source --download-only zydis=4.0.0-1
fetch "$zycore_deb" "$zycore_sha256" "the Zycore 1.4.1 headers" download libzycore-dev=1.4.1-1

# unpack DIR MARKER COMMAND...: unpacks into DIR unless MARKER is there.
unpack() {
  local dir=$1 marker=$2
  shift 2
  [ -f "$dir/$marker" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir"
  "$@" || die "could not unpack into $dir; check the free disk space, delete $dir and run this again"
  [ -f "$dir/$marker" ] || die "$marker not found in $dir after unpacking; delete $dir and run this again"
}
unpack "$cache/lua-5.2.4" src/lobject.h \
  tar -xzf "$cache/$lua_tarball" -C "$cache/lua-5.2.4" --strip-components=1
unpack "$cache/zydis-4.0.0" include/Zydis/Zydis.h \
  tar -xzf "$cache/$zydis_tarball" -C "$cache/zydis-4.0.0" --strip-components=1
unpack "$cache/zycore-1.4.1" usr/include/Zycore/Zycore.h \
  dpkg-deb -x "$cache/$zycore_deb" "$cache/zycore-1.4.1"
