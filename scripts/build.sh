#!/usr/bin/env bash
# Installs what is missing, configures and builds: everything, or only the
# targets named (scripts/build.sh play builds what a match needs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cd "$root"
cmake --preset default >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build --preset default ${targets[@]+"${targets[@]}"}
