#!/usr/bin/env bash
# Builds the installer recipe (qvreg-installer.nsi) with makensis and runs it silently under Wine,
# as an installer author's users would: it registers and exits 0, a second run changes nothing, a
# folder without TOOLS.INI is refused untouched, a TOOLS.INI that may not be written gives exit 1
# and qvreg's message readable under the ANSI code pages 1252 and 936, and the uninstaller blanks
# the entries, after which the installer gives the first installation's file again.
# Usage: check-installer.sh MAKENSIS QVREG_EXE PROFILE_PROBE_EXE WINE WORK_FOLDER
set -euo pipefail
makensis=$1 qvreg_exe=$2 probe=$3 wine=$4 work=$5
script=$(cd "$(dirname "$0")" && pwd)/qvreg-installer.nsi
failures=0 locpath=""
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The Windows path of a Linux path: Wine's drive Z: is the root.
windows_path() { echo "Z:${1//\//\\}"; }

rm -rf "$work" && mkdir -p "$work/files"
printf 'device database\r\n' >"$work/files/QV.CDB"
printf 'MZ debugger driver' >"$work/files/QV-PROBE.dll"
installer="$work/quorvine-mcu-support.exe"
# Warnings are errors: the recipe is copied as it is.
"$makensis" -V2 -WX -DQVREG_EXE="$qvreg_exe" -DDATABASE="$work/files/QV.CDB" \
  -DDRIVER="$work/files/QV-PROBE.dll" -DOUTFILE="$installer" "$script" >"$work/makensis.log" 2>&1 ||
  { cat "$work/makensis.log"; exit 1; }

ide_file='[UV2]\r\nCDB0=UV4\\C51.CDB("Generic 8051 Devices")\r\n\r\n[C51]\r\nTDRV0=BIN\\MON51.DLL ("Monitor-51 Driver")\r\n'
database='C51\Quorvine\CDB\QV.CDB("Quorvine MCU Database")'
driver='Quorvine\BIN\QV-PROBE.dll("QV-PROBE Driver")'

# run_installer FOLDER [LOCALE]: runs the installer silently for FOLDER, its message in FOLDER.log;
# prints the exit code.
run_installer() {
  local folder=$1 locale=${2:-C.UTF-8} status=0
  rm -f "$folder.log"
  env LC_ALL="$locale" ${locpath:+LOCPATH="$locpath"} "$wine" "$installer" /S \
    /LOG="$(windows_path "$folder.log")" /D="$(windows_path "$folder")" || status=$?
  echo "$status"
}
# The message the installer wrote, as UTF-8, without the line end the log adds.
message() { iconv -f UTF-16 -t UTF-8 "$1.log" | sed '$ s/\r$//'; }
# Whether the log holds one line: the message with no line end of its own, then the log's CRLF.
one_line() {
  iconv -f UTF-16 -t UTF-8 "$1.log" >"$1.utf8"
  [ "$(tr -c -d '\n' <"$1.utf8" | wc -c)" = 1 ] && [ "$(tr -c -d '\r' <"$1.utf8" | wc -c)" = 1 ] &&
    [ "$(tail -c 2 "$1.utf8" | od -An -tx1 | tr -d ' \n')" = 0d0a ]
}

# ---- A registration, and a second run.
ide="$work/ide"
mkdir "$ide" && printf "$ide_file" >"$ide/TOOLS.INI"
status=$(run_installer "$ide")
[ "$status" = 0 ] || fail "the installer exited $status: $(message "$ide" 2>/dev/null)"
cmp -s "$ide/C51/Quorvine/CDB/QV.CDB" "$work/files/QV.CDB" &&
  cmp -s "$ide/C51/Quorvine/BIN/QV-PROBE.dll" "$work/files/QV-PROBE.dll" ||
  fail "the database and the driver are not installed under C51\\Quorvine"
tr -d '\r' <"$ide/TOOLS.INI" | grep -q -x -F "CDB1=$database" &&
  tr -d '\r' <"$ide/TOOLS.INI" | grep -q -x -F "TDRV1=$driver" ||
  fail "the installer did not register:"$'\n'"$(cat "$ide/TOOLS.INI")"
cp "$ide/TOOLS.INI" "$work/registered.ini"
status=$(run_installer "$ide")
[ "$status" = 0 ] || fail "the second run exited $status: $(message "$ide" 2>/dev/null)"
cmp -s "$ide/TOOLS.INI" "$work/registered.ini" || fail "the second run changed TOOLS.INI"
echo "registered, and a second run changed nothing"

# ---- A folder that is not the IDE's: nothing is made there.
wrong="$work/not-the-ide"
mkdir "$wrong"
status=$(run_installer "$wrong")
[ "$status" = 1 ] || fail "in a folder without TOOLS.INI the installer exited $status"
message "$wrong" | grep -q -F "There is no TOOLS.INI in " || fail "no message for a folder without TOOLS.INI"
[ -z "$(ls -A "$wrong")" ] || fail "the installer wrote into a folder without TOOLS.INI: $(ls -A "$wrong")"
echo "a folder without TOOLS.INI is refused"

# ---- A TOOLS.INI that may not be written, under each code page: Wine takes its ANSI code page
# from the locale. As root the mode bits stop no write, the immutable flag does.
seal() { if [ "$(id -u)" = 0 ]; then chattr "$1i" "$2"; else chmod "$([ "$1" = + ] && echo a-w || echo u+w)" "$2"; fi; }
for pair in C.UTF-8:1252 zh_CN.UTF-8:936; do
  locale=${pair%:*} page=${pair#*:} locpath=""
  if [ -n "$(LC_ALL=$locale locale 2>&1 >/dev/null)" ]; then
    locpath="$work/locales"
    mkdir -p "$locpath"
    localedef -i "${locale%%.*}" -f "${locale#*.}" "$locpath/$locale" >"$locpath/$locale.log" 2>&1 ||
      { fail "the locale $locale is missing and localedef cannot make it (package locales)"; continue; }
  fi
  env LC_ALL="$locale" ${locpath:+LOCPATH="$locpath"} "$wine" "$probe" acp "$(windows_path "$work/acp.txt")"
  [ "$(tr -d '\r\n' <"$work/acp.txt")" = "$page" ] ||
    { fail "under $locale Wine reads ANSI in code page $(cat "$work/acp.txt"), not $page"; continue; }

  sealed="$work/sealed-$page"
  mkdir "$sealed" && printf "$ide_file" >"$sealed/TOOLS.INI"
  cp "$sealed/TOOLS.INI" "$work/unregistered.ini"
  if ! seal + "$sealed/TOOLS.INI" 2>"$work/seal.log"; then
    fail "cannot make TOOLS.INI unwritable: $(cat "$work/seal.log")"
    continue
  fi
  status=$(run_installer "$sealed" "$locale")
  seal - "$sealed/TOOLS.INI"
  text=$(message "$sealed")
  [ "$status" = 1 ] || fail "code page $page: a TOOLS.INI that may not be written gave exit $status"
  # In the locale's language: Wine takes the user's UI language from it too.
  case $locale:$text in
    C.UTF-8:"error: writing TOOLS.INI failed: "*TOOLS.INI*) ;;
    zh_CN.UTF-8:"错误: 写入 TOOLS.INI 失败: "*TOOLS.INI*) ;;
    *) fail "code page $page: the message reads: $text" ;;
  esac
  one_line "$sealed" || fail "code page $page: the message keeps a line end of its own"
  cmp -s "$sealed/TOOLS.INI" "$work/unregistered.ini" || fail "code page $page: TOOLS.INI changed"
  echo "code page $page: exit $status, the message reads: $text"
done

# ---- The uninstaller, run in place (_?=) so that it is waited for.
status=0
"$wine" "$ide/C51/Quorvine/uninstall.exe" /S _?="$(windows_path "$ide/C51/Quorvine")" || status=$?
[ "$status" = 0 ] || fail "the uninstaller exited $status"
tr -d '\r' <"$ide/TOOLS.INI" | grep -q -x -F "CDB1=" && tr -d '\r' <"$ide/TOOLS.INI" | grep -q -x -F "TDRV1=" &&
  ! grep -q -F -e "$database" -e "$driver" "$ide/TOOLS.INI" ||
  fail "the uninstaller did not blank the entries:"$'\n'"$(cat "$ide/TOOLS.INI")"
[ ! -e "$ide/C51/Quorvine/CDB" ] && [ ! -e "$ide/C51/Quorvine/BIN" ] ||
  fail "the uninstaller left files: $(find "$ide/C51" -type f)"
status=$(run_installer "$ide")
[ "$status" = 0 ] && cmp -s "$ide/TOOLS.INI" "$work/registered.ini" ||
  fail "installing after the uninstall (exit $status) does not give the first installation's file"
echo "the uninstaller blanked the entries; installing again gives the first installation's file"

[ "$failures" = 0 ] || exit 1
rm -rf "$work"
