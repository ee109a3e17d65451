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
exec setarch -R wine "$@"
