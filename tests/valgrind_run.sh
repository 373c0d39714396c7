#!/usr/bin/env bash
# Runs the binary under valgrind on a copy of a realistic TOOLS.INI: no memory error, no leak.
set -euo pipefail
valgrind=$1 qvreg=$2 fixture=$3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$fixture" "$folder/TOOLS.INI"
cd "$folder"
"$valgrind" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  "$qvreg" >out.txt 2>valgrind.txt || { cat out.txt valgrind.txt; exit 1; }
[ ! -s out.txt ] || { echo "qvreg printed:"; cat out.txt; exit 1; }
[ ! -s valgrind.txt ] || { cat valgrind.txt; exit 1; }
grep -q 'CDB2=C51\\Quorvine\\CDB\\QV.CDB("Quorvine MCU Database")' TOOLS.INI
grep -q 'TDRV6=Quorvine\\BIN\\QV-PROBE.dll("QV-PROBE Driver")' TOOLS.INI
