#!/usr/bin/env bash
# Builds everything and plays the example Versus match in GameSim. Extra
# arguments go to GameSim (its options, or scripts to run instead).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
. "$root/scripts/wine-session.sh"
cd "$root/build"
"$wine" GameSim.exe "$@"
