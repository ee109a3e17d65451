#!/usr/bin/env bash
# Builds everything and runs every benchmark under Wine; prints one table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
. "$root/scripts/wine-session.sh"
cd "$root/build"
"$wine" vell_bench.exe
