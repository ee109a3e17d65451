#!/usr/bin/env bash
# Builds what a match needs (the plug-in, the Lua library, GameSim and its
# game modules; the tests and benchmarks are scripts/test.sh's) and plays
# the example Versus match in GameSim. Extra arguments go to GameSim (its
# options, or scripts to run instead); paths among them are taken from where
# the command is run. It prints one line while it builds and then only what
# the game and the plug-in print: the build's output shows when it fails,
# and Wine's own diagnostics not at all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# GameSim runs in build/: a relative path, of a file that exists or of one
# that an option names (a report, a folder), is made absolute first.
args=()
path_follows=false
for arg in "$@"; do
  if [[ -e "$arg" ]] && { $path_follows || [[ "$arg" != -* ]]; }; then
    arg="$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")"
  elif $path_follows && [[ "$arg" != /* ]]; then
    arg="$PWD/$arg"
  fi
  path_follows=false
  case "$arg" in
    --plugin | --lua-path | --junit | --tap | --keep-logs) path_follows=true ;;
  esac
  args+=("$arg")
done
echo "play: building the plug-in, the Lua library and GameSim (the first time takes about a minute)" >&2
if ! built=$("$root/scripts/build.sh" play 2>&1); then
  printf '%s\n' "$built" >&2
  echo "play: the build failed (above)" >&2
  exit 1
fi
. "$root/scripts/wine-session.sh"
cd "$root/build"
WINEDEBUG=-all "$wine" GameSim.exe ${args[@]+"${args[@]}"}
