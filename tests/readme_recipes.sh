#!/usr/bin/env bash
# Runs the README's Linux recipes as a reader pastes them, with qvreg, rm and rmdir replaced by
# stand-ins that record what they were asked: the one-liner's search for the IDE says so where
# it finds no TOOLS.INI and runs qvreg -C on the folder it finds, and the removal line removes
# only what `cmake --install` put under /usr/local, also from a manifest that cpack rewrote with
# the package's own paths.
# Usage: readme_recipes.sh README WORK_FOLDER
set -euo pipefail
readme=$1 work=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work/bin"
# The one-liner's block, from the search for the IDE on (what comes before builds and installs).
search=$(sed -n '/^## Install and run it on Linux/,/^## /p' "$readme" | sed -n '/^```sh$/,/^```$/p' |
  sed -n '/^ide=/,/^```$/p' | sed '$d')
[ -n "$search" ] || { echo "FAIL: no search for the IDE in the README's one-liner"; exit 1; }
removal=$(sed -n '/^## Install and run it on Linux/,/^## /p' "$readme" | grep -o '`[^`]*install_manifest\.txt[^`]*`' |
  grep xargs | tr -d '`' | head -n 1)
[ -n "$removal" ] || { echo "FAIL: no removal line in the README"; exit 1; }

for tool in qvreg rm rmdir; do
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/%s.calls"\n' "$work" "$tool" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
# run_search PREFIX: runs the search with WINEPREFIX=PREFIX; its output in $work/out, its exit code
# printed.
run_search() {
  local status=0
  rm -f "$work/qvreg.calls"
  (cd "$work" && env PATH="$work/bin:$PATH" WINEPREFIX="$1" bash -c "$search") >"$work/out" 2>&1 || status=$?
  echo "$status"
}

# No prefix at all, and a prefix without the IDE.
mkdir -p "$work/empty-prefix/drive_c/windows"
for prefix in "$work/no-prefix" "$work/empty-prefix"; do
  status=$(run_search "$prefix")
  [ "$status" != 0 ] || fail "without a TOOLS.INI in $prefix the one-liner exited 0"
  [ "$(cat "$work/out")" = "no TOOLS.INI under $prefix/drive_c: install the IDE, or set WINEPREFIX to its prefix" ] ||
    fail "without a TOOLS.INI in $prefix the one-liner says: $(cat "$work/out")"
  [ ! -e "$work/qvreg.calls" ] || fail "without a TOOLS.INI the one-liner ran qvreg $(cat "$work/qvreg.calls")"
done

ide="$work/prefix/drive_c/Program Files/IDE"
mkdir -p "$ide" && : >"$ide/Tools.ini"
status=$(run_search "$work/prefix")
[ "$status" = 0 ] && grep -q -x -F "registered in $ide" "$work/out" ||
  fail "with a Tools.ini the one-liner exited $status and said: $(cat "$work/out")"
[ "$(cat "$work/qvreg.calls" 2>/dev/null)" = "-C $ide" ] ||
  fail "the one-liner ran qvreg $(cat "$work/qvreg.calls" 2>/dev/null), not -C $ide"
echo "the one-liner says where it finds no TOOLS.INI, and runs qvreg -C on the folder it finds"

# The manifest as cpack leaves it after `cmake --install`: the package's paths in place of the
# installed ones.
mkdir -p "$work/build"
for manifest in "/usr/local/bin/qvreg
/usr/local/share/doc/qvreg/README.md" "/usr/bin/qvreg
/usr/share/doc/qvreg/README.md"; do
  printf '%s\n' "$manifest" >"$work/build/install_manifest.txt"
  rm -f "$work/rm.calls" "$work/rmdir.calls"
  (cd "$work" && env PATH="$work/bin:$PATH" s="" bash -c "$removal") >"$work/out" 2>&1 || true
  removed=$(tr ' ' '\n' <"$work/rm.calls" 2>/dev/null | grep '^/' || true)
  outside=$(grep -v '^/usr/local/' <<<"$removed" || true)
  [ -z "$outside" ] || fail "the removal line removes what is not under /usr/local: $outside"
  expected=$(grep '^/usr/local/' <<<"$manifest" || true)
  [ "$removed" = "$expected" ] || fail "the removal line removes '$removed', not '$expected'"
done
echo "the removal line removes only what cmake --install put under /usr/local"

[ "$failures" = 0 ] || exit 1
rm -rf "$work"
