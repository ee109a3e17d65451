#!/bin/sh
# Runs a Windows program of the build under Wine, in the build tree's own
# prefix, silently and without the Mono or Gecko installers.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=${VELL_EXTRA_DLLOVERRIDES:+;$VELL_EXTRA_DLLOVERRIDES}"
exec wine "$@"
