#!/usr/bin/env bash
# Runs one test program and passes it only when it exits 0, prints its
# runner's closing line and prints no "[  FAILED  ]" line. A program that
# dies before its summary fails whatever its status: under Wine a program
# ended by a stack overflow can exit with 0.
#   checked-run.sh CLOSING_REGEX COMMAND [ARGS...]
set -u
closing=$1
shift
out=$(mktemp) || exit 2
trap 'rm -f "$out"' EXIT
"$@" | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "checked-run: the program exited with status $status" >&2
  exit 1
fi
if grep -q '^\[  FAILED  \]' "$out"; then
  echo "checked-run: the program reported failed tests" >&2
  exit 1
fi
if ! grep -Eq "$closing" "$out"; then
  echo "checked-run: no closing line matching '$closing': the program ended before its summary" >&2
  exit 1
fi
