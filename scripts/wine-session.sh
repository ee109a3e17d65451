# Sourced by the scripts that run Windows programs, after the build: one
# persistent wineserver for the build's prefix while they run, stopped when
# they end. Programs are started with "$wine" (the build's launcher), which
# brings the server, the prefix and Wine's services up on its first start.
export WINEPREFIX="$root/build/wineprefix"
wine="$root/build/wine-run.sh"
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 ||
  echo "wine-session: Wine did not start in $WINEPREFIX" >&2
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
