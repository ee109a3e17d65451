#!/usr/bin/env bash
# setup.sh with one of its tools missing from PATH (its package still
# installed): it stops with a line that names the tool, its package and what
# to do. setup_messages.sh SETUP_SCRIPT
set -u
setup=$1
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT
# Every command of PATH, in one folder; each case takes one away.
bin="$work/bin"
mkdir -p "$bin"
IFS=: read -ra dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  for file in "$dir"/*; do
    [ -e "$bin/${file##*/}" ] || ln -s "$file" "$bin/${file##*/}" 2>/dev/null
  done
done
failed=0
for case in ninja:ninja-build cmake:cmake wineserver:wine ld.lld:lld python3:python3 unzip:unzip; do
  tool=${case%%:*} package=${case#*:}
  mv "$bin/$tool" "$work/away"
  err=$(PATH="$bin" "$setup" 2>&1 >/dev/null)
  status=$?
  mv "$work/away" "$bin/$tool"
  expected="setup: $tool not found on PATH, though package $package is installed; reinstall it (sudo apt-get install --reinstall $package) or add the folder that holds $tool to PATH, then run this again"
  if [ "$status" -ne 1 ] || [ "$err" != "$expected" ]; then
    echo "without $tool: status $status, said: $err" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "setup names the tool, its package and what to do"
exit "$failed"
