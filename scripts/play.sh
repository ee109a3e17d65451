#!/usr/bin/env bash
# Builds everything and plays the example Versus match in GameSim. Extra
# arguments go to GameSim (its options, or scripts to run instead); paths
# among them are taken from where the command is run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
args=()
for arg in "$@"; do
  if [[ "$arg" != -* && -e "$arg" ]]; then
    arg="$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")"
  fi
  args+=("$arg")
done
"$root/scripts/build.sh"
. "$root/scripts/wine-session.sh"
cd "$root/build"
"$wine" GameSim.exe ${args[@]+"${args[@]}"}
