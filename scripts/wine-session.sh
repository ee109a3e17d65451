# Sourced by the scripts that run Windows programs, after the build: one
# persistent wineserver for the build's prefix while they run, stopped when
# they end. Programs are started with "$wine" (the build's launcher).
export WINEPREFIX="$root/build/wineprefix"
wine="$root/build/wine-run.sh"
# The server needs the prefix folder; on a missing one it fails and every
# program would bring a server and Wine's services up and down by itself.
mkdir -p "$WINEPREFIX"
server=0
wineserver -p </dev/null >/dev/null 2>&1 || server=$?
# 0: started; 2: one already serves this prefix.
if [ "$server" -ne 0 ] && [ "$server" -ne 2 ]; then
  echo "wine-session: the persistent wineserver did not start (status $server);" \
       "each program will start one of its own" >&2
fi
# The first start fills the prefix and brings Wine's background services up
# with no streams of ours, so they hold none of the callers' pipes.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
# No crash debugger: with Wine's own (winedbg --auto) a program that crashes
# exits with status 0, and a crashing test would pass. Without one it exits
# with the exception's status.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
  /d "" /f </dev/null >/dev/null 2>&1 \
  || echo "wine-session: could not turn Wine's crash debugger off; a crash may pass as success" >&2
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
