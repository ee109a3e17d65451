#!/usr/bin/env bash
# Runs the Lua-interface fuzz in GameSim for one seed: scripts/fuzz.sh SEED [CALLS]
# (a failing seed from the tests replays the same calls).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seed=${1:?usage: scripts/fuzz.sh SEED [CALLS]}
calls=${2:-100000}
"$root/scripts/build.sh" >/dev/null
. "$root/scripts/wine-session.sh"
prelude=$(mktemp --suffix=.lua)
trap 'rm -f "$prelude"; wineserver -k >/dev/null 2>&1 || true' EXIT
echo "SEED = $seed; CALLS = $calls" > "$prelude"
cd "$root/build"
"$wine" GameSim.exe --time-limit 0 "$root/tests/sim/testlib.lua" "$prelude" "$root/tests/sim/fuzz.lua" | grep -v '^\[VELL\]'
