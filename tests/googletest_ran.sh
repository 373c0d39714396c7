#!/usr/bin/env bash
# Runs a GoogleTest program (under Wine: the command names Wine, then the program) and passes only
# where it exits 0 and prints GoogleTest's closing line of a run in which every test passed. A Wine
# that cannot run the program, as one without its 32-bit half for a 32-bit program, exits 0
# having run nothing: the exit code alone would pass a suite that never ran.
# Usage: googletest_ran.sh COMMAND...
set -uo pipefail
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Into a file, not a pipe: the Wine processes the program starts (its services) outlive it and
# would hold a pipe open until the prefix's server ends.
"$@" >"$log" 2>&1
status=$?
cat "$log"
[ "$status" = 0 ] || exit "$status"
if ! tr -d '\r' <"$log" | grep -q -E '^\[  PASSED  \] [0-9]+ tests?\.$'; then
  echo "googletest_ran.sh: $* exited 0 without GoogleTest's closing line: it did not run" >&2
  exit 1
fi
