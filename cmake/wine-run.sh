#!/bin/sh
# Starts a Windows program of the project under Wine, in the build tree's own
# prefix, without the Mono or Gecko installers. Every test, GameSim run and
# benchmark goes through here.
#
# Address-space randomisation is off for Wine: without a preloader, Debian's
# Wine 8 otherwise places its heap over the fixed shared-user-data page now
# and then and exits with status 1 before the program runs. Wine's own error
# lines stay on standard error, so a failure of Wine itself shows what it was.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all,err+all
export WINEDLLOVERRIDES="mscoree,mshtml=${VELL_EXTRA_DLLOVERRIDES:+;$VELL_EXTRA_DLLOVERRIDES}"

# The program must never be the one that brings the prefix and Wine's
# background services up: they would inherit its streams, and whoever reads
# them (ctest, a pipe) would wait for their end until the services exit.
# So the first launcher to find no server for the prefix starts a persistent
# one and a first program with no streams of ours; the others wait for it.
# A persistent server keeps the services up between programs.
mkdir -p "$WINEPREFIX"
(
  flock 9
  # 0: started here; 2: a server already serves this prefix. Nothing
  # started here may keep the lock's descriptor.
  if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
    setarch -R wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
    # No crash debugger: with Wine's own (winedbg --auto) a program that
    # crashes exits with status 0, and a crashing test would pass.
    setarch -R wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
      /v Debugger /d "" /f </dev/null >/dev/null 2>&1 9>&- ||
      echo "wine-run: could not turn Wine's crash debugger off; a crash may pass as success" >&2
  fi
) 9>"$WINEPREFIX/.launcher.lock"
exec setarch -R wine "$@"
