# Sourced by the scripts that run Windows programs: one persistent, silent
# wineserver for the build's prefix while they run, stopped when they end.
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -p </dev/null >/dev/null 2>&1 || true
# The first start creates the prefix; a program started now keeps Wine's
# background services off the caller's pipes.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
