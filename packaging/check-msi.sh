#!/usr/bin/env bash
# Builds the MSI recipe (qvreg.wxs) with wixl and runs msiexec on it silently under Wine, as a
# deployment tool would, with a log: without IDEDIR, in a folder without TOOLS.INI and with a
# TOOLS.INI that may not be written (under the ANSI code pages 1252 and 936, in which msiexec
# writes its log) the installation fails with qvreg's message in the log and leaves nothing
# installed; in the IDE's folder (a path with blanks) it installs the files, registers and logs
# it; a second installation changes nothing; a removal where TOOLS.INI may not be written fails
# with qvreg's message and keeps everything; then the removal blanks the entries and deletes the
# files, and installing again gives the first installation's file.
# Usage: check-msi.sh WIXL QVREG_EXE ACTION_DLL PROFILE_PROBE_EXE WINE WORK_FOLDER VERSION
set -euo pipefail
wixl=$1 qvreg_exe=$2 action_dll=$3 probe=$4 wine=$5 work=$6 version=$7
recipe=$(cd "$(dirname "$0")" && pwd)/qvreg.wxs
source "$(dirname "$0")/check-common.sh"

# A run of this test that failed may have left its product installed, whose components (the
# recipe's, with fixed codes) would keep the files of this run's removal: each product of the
# recipe's name is removed first, while that run's folders are still there. Windows Installer
# keeps a product's code in the registry packed: the first three groups reversed, then each
# byte's two digits swapped (the same turns a packed code back).
packed() {
  local h=${1//[-\{\}]/} out="" i
  h=${h^^}
  out=$(rev <<<"${h:0:8}")$(rev <<<"${h:8:4}")$(rev <<<"${h:12:4}")
  for ((i = 16; i < 32; i += 2)); do out+=${h:i+1:1}${h:i:1}; done
  echo "$out"
}
name=$(sed -n 's/.*<Product .*Name="\([^"]*\)".*/\1/p' "$recipe")
for product in $("$wine" reg query 'HKLM\Software\Classes\Installer\Products' /s /reg:64 2>/dev/null | tr -d '\r' |
  awk -v name="$name" '/^HKEY/ { key = $0; sub(/.*\\/, "", key) } $1 == "ProductName" && substr($0, index($0, "REG_SZ") + 10) == name { print key }'); do
  p=$(packed "$product")
  "$wine" msiexec /x "{${p:0:8}-${p:8:4}-${p:12:4}-${p:16:4}-${p:20:12}}" /qn >/dev/null 2>&1 ||
    echo "could not remove an MSI product a failed run left: {$p}"
done

rm -rf "$work" && mkdir -p "$work"
make_payload
cp "$qvreg_exe" "$work/files/qvreg.exe" && cp "$action_dll" "$work/files/qvreg-msi-action.dll"
msi="$work/quorvine-mcu-support.msi"
# wixl takes the files' paths as relative ones.
(cd "$work" && "$wixl" -a x64 -D QvregExe=files/qvreg.exe -D ActionDll=files/qvreg-msi-action.dll \
  -D Database=files/QV.CDB -D Driver=files/QV-PROBE.dll -D Version="$version" -o "$msi" "$recipe") \
  >"$work/wixl.log" 2>&1 || { cat "$work/wixl.log"; exit 1; }
# wixl warns of what it does not understand and leaves it out.
[ ! -s "$work/wixl.log" ] || fail "wixl warns:"$'\n'"$(cat "$work/wixl.log")"

# What a run of this test that failed may have left in the prefix: the remembered folder.
"$wine" reg delete 'HKLM\Software\Quorvine\MCU support for the 8051 IDE' /f /reg:64 >/dev/null 2>&1 || true

# make_ide FOLDER: an IDE's folder, with the IDE's own C51 folder.
make_ide() { mkdir -p "$1/C51/BIN" && write_ide_file "$1/TOOLS.INI" && printf 'MZ' >"$1/C51/BIN/MON51.DLL"; }
# What a folder holds, file by file with its bytes' sum, to tell that nothing was left in it.
tree() { (cd "$1" && find . -print0 | sort -z | xargs -0 -I{} sh -c 'if [ -f "{}" ]; then echo "{} $(cksum <"{}")"; else echo "{}"; fi'); }

# msiexec LOCALE LOG ARGUMENT...: runs msiexec silently with a verbose log, through a batch file so
# that the line reads as a deployment tool writes it (IDEDIR="..."), which Wine would quote
# otherwise; prints the exit code.
msiexec() {
  local locale=$1 log=$2 status=0
  shift 2
  rm -f "$log"
  printf '@msiexec %s /qn /l*v "%s"\r\n@exit /b %%errorlevel%%\r\n' "$*" "$(windows_path "$log")" >"$work/run.cmd"
  env LC_ALL="$locale" ${locpath:+LOCPATH="$locpath"} "$wine" cmd /d /c "$(windows_path "$work/run.cmd")" \
    >/dev/null 2>&1 || status=$?
  echo "$status"
}
install() { msiexec "${3:-C.UTF-8}" "$2" /i "\"$(windows_path "$msi")\"" ${1:+IDEDIR=\"$(windows_path "$1")\"}; }
remove() { msiexec "${2:-C.UTF-8}" "$1" /x "\"$(windows_path "$msi")\""; }
# log_text LOG [PAGE]: the log as UTF-8 lines in LOG.txt: msiexec writes it in the ANSI code page
# PAGE (1252 by default), or as UTF-16 with a BOM.
log_text() {
  if [ "$(head -c 2 "$1" | od -An -tx1 | tr -d ' \n')" = fffe ]; then iconv -f UTF-16 -t UTF-8 "$1"; else
    iconv -f "$([ "${2:-}" = 936 ] && echo GBK || echo CP1252)" -t UTF-8 "$1"; fi | tr -d '\r' >"$1.txt"
}
# qvreg's own message for FOLDER under LOCALE (with ARGUMENT...), as a log in code page PAGE holds
# it: what the page cannot hold reads "?".
qvreg_message() {
  local folder=$1 locale=$2 page=$3
  shift 3
  (cd "$folder" && env LC_ALL="$locale" ${locpath:+LOCPATH="$locpath"} "$wine" "$qvreg_exe" "$@" 2>/dev/null || true) |
    tr -d '\r' | if [ "$page" = 936 ]; then cat; else perl -CS -pe 's/[^\x{0}-\x{ff}]/?/g'; fi
}

# ---- Failures: nothing is left installed, and the log says why.
bare="$work/no IDEDIR"
make_ide "$bare"
tree "$bare" >"$work/before.txt"
status=$(install "" "$bare.log")
[ "$status" != 0 ] || fail "without IDEDIR msiexec exited 0"
# Wine's msiexec does not log the launch condition's message, which Windows' does.
[ -s "$bare.log" ] || fail "without IDEDIR msiexec wrote no log"
tree "$bare" | cmp -s - "$work/before.txt" || fail "without IDEDIR msiexec changed the IDE's folder: $(tree "$bare")"
echo "without IDEDIR: exit $status"

wrong="$work/not the ide"
mkdir "$wrong"
status=$(install "$wrong" "$wrong.log")
[ "$status" != 0 ] || fail "in a folder without TOOLS.INI msiexec exited 0"
log_text "$wrong.log"
grep -q -i "no TOOLS.INI in .*not the ide" "$wrong.log.txt" ||
  fail "in a folder without TOOLS.INI the log lacks qvreg's message:"$'\n'"$(grep -A1 'start.*RegisterQvreg' "$wrong.log.txt")"
[ -z "$(ls -A "$wrong")" ] || fail "msiexec left files in a folder without TOOLS.INI: $(find "$wrong")"
echo "a folder without TOOLS.INI: exit $status"

# A TOOLS.INI that may not be written, under each code page.
for pair in C.UTF-8:1252 zh_CN.UTF-8:936; do
  locale=${pair%:*} page=${pair#*:}
  use_locale "$locale" "$page" "$wine" "$probe" || continue
  sealed="$work/sealed $page"
  make_ide "$sealed"
  seal + "$sealed/TOOLS.INI"
  tree "$sealed" >"$work/before.txt"
  expected=$(qvreg_message "$sealed" "$locale" "$page")
  status=$(install "$sealed" "$sealed.log" "$locale")
  seal - "$sealed/TOOLS.INI"
  [ "$status" != 0 ] || fail "code page $page: with a TOOLS.INI that may not be written msiexec exited 0"
  log_text "$sealed.log" "$page"
  [ -n "$expected" ] && grep -q -x -F "$expected" "$sealed.log.txt" ||
    fail "code page $page: the log lacks qvreg's message '$expected':"$'\n'"$(grep -A1 'RegisterQvreg' "$sealed.log.txt")"
  tree "$sealed" | cmp -s - "$work/before.txt" || fail "code page $page: msiexec left: $(tree "$sealed")"
  echo "code page $page: exit $status, the log reads: $expected"
done
locpath=""

# ---- An installation, and a second one.
ide="$work/ide folder"
make_ide "$ide"
status=$(install "$ide" "$ide.log")
log_text "$ide.log"
[ "$status" = 0 ] || fail "msiexec /i exited $status:"$'\n'"$(tail -n 20 "$ide.log.txt")"
installed "$ide" && cmp -s "$ide/C51/Quorvine/qvreg.exe" "$qvreg_exe" || fail "the files are not installed under C51\\Quorvine"
has_entries "$ide/TOOLS.INI" || fail "the installation did not register:"$'\n'"$(cat "$ide/TOOLS.INI")"
grep -q -F "qvreg.exe exited 0" "$ide.log.txt" || fail "the log does not say that qvreg.exe ran"
cp "$ide/TOOLS.INI" "$work/registered.ini"
status=$(install "$ide" "$ide.log")
[ "$status" = 0 ] || fail "a second msiexec /i exited $status"
cmp -s "$ide/TOOLS.INI" "$work/registered.ini" || fail "a second installation changed TOOLS.INI"
echo "installed and registered; a second installation changed nothing"

# ---- The removal: where TOOLS.INI may not be written it fails and keeps everything.
seal + "$ide/TOOLS.INI"
tree "$ide" >"$work/before.txt"
expected=$(qvreg_message "$ide" C.UTF-8 1252 --uninstall)
status=$(remove "$ide.log")
seal - "$ide/TOOLS.INI"
[ "$status" != 0 ] || fail "a removal with a TOOLS.INI that may not be written exited 0"
log_text "$ide.log"
[ -n "$expected" ] && grep -q -x -F "$expected" "$ide.log.txt" || fail "the failed removal's log lacks qvreg's message '$expected'"
tree "$ide" | cmp -s - "$work/before.txt" || fail "the failed removal changed the folder: $(tree "$ide")"
echo "a failed removal: exit $status, everything kept"
# (Wine's msiexec forgets the product when it rolls a removal back, where Windows' restores it;
# msiexec /x with the package still removes it.)

status=$(remove "$ide.log")
log_text "$ide.log"
[ "$status" = 0 ] || fail "msiexec /x exited $status:"$'\n'"$(tail -n 20 "$ide.log.txt")"
entries_blanked "$ide/TOOLS.INI" ||
  fail "the removal did not blank the entries:"$'\n'"$(cat "$ide/TOOLS.INI")"
[ ! -e "$ide/C51/Quorvine" ] || fail "the removal left: $(find "$ide/C51/Quorvine")"
[ -e "$ide/C51/BIN/MON51.DLL" ] || fail "the removal took the IDE's own files"
status=$(install "$ide" "$ide.log")
[ "$status" = 0 ] && cmp -s "$ide/TOOLS.INI" "$work/registered.ini" ||
  fail "installing after the removal (exit $status) does not give the first installation's file"
status=$(remove "$ide.log")
[ "$status" = 0 ] || fail "the last msiexec /x exited $status"
echo "the removal blanked the entries and deleted the files; installing again gives the first installation's file"

[ "$failures" = 0 ] || exit 1
rm -rf "$work"
