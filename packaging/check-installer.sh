#!/usr/bin/env bash
# Builds the installer recipe (qvreg-installer.nsi) with makensis and runs it silently under Wine,
# as an installer author's users and deployment tools would: it registers, exits 0, logs what it
# did and makes an Add/Remove Programs entry, with /D= and /LOG= quoted whole, quoted after the
# "=" or unquoted; a second run changes nothing; a folder without TOOLS.INI is refused untouched;
# a TOOLS.INI that may not be written gives exit 1 and qvreg's message readable under the ANSI
# code pages 1252 and 936. The entry's silent uninstall command is waited for and exits with the
# uninstaller's result: 1 with qvreg's message and everything kept when TOOLS.INI may not be
# written, 0 once it blanked the entries and removed the files and the entry; the installer then
# gives the first installation's file again.
# Usage: check-installer.sh MAKENSIS QVREG_EXE PROFILE_PROBE_EXE WINE WORK_FOLDER
set -euo pipefail
makensis=$1 qvreg_exe=$2 probe=$3 wine=$4 work=$5
script=$(cd "$(dirname "$0")" && pwd)/qvreg-installer.nsi
source "$(dirname "$0")/check-common.sh"

rm -rf "$work" && mkdir -p "$work"
make_payload
installer="$work/quorvine-mcu-support.exe"
# Warnings are errors: the recipe is copied as it is.
"$makensis" -V2 -WX -DQVREG_EXE="$qvreg_exe" -DDATABASE="$work/files/QV.CDB" \
  -DDRIVER="$work/files/QV-PROBE.dll" -DOUTFILE="$installer" "$script" >"$work/makensis.log" 2>&1 ||
  { cat "$work/makensis.log"; exit 1; }

# run_command LOCALE LINE: runs the command line LINE as it stands, through a batch file: Wine
# would quote each argument with a space whole, and a deployment tool passes the line unchanged.
run_command() {
  printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$2" >"$work/run.cmd"
  env LC_ALL="$1" ${locpath:+LOCPATH="$locpath"} "$wine" cmd /d /c "$(windows_path "$work/run.cmd")"
}
# run_installer FOLDER [LOCALE [QUOTING]]: runs the installer silently for FOLDER, its message in
# FOLDER.log; prints the exit code. QUOTING "after" gives /LOG="..." /D="..."; otherwise each
# option is passed as one argument, which a shell and Wine quote whole ("/D=...") where it holds
# a blank, and leave unquoted where not.
run_installer() {
  local folder=$1 locale=${2:-C.UTF-8} quoting=${3:-} status=0
  rm -f "$folder.log"
  if [ "$quoting" = after ]; then
    run_command "$locale" "\"$(windows_path "$installer")\" /S /LOG=\"$(windows_path "$folder.log")\" /D=\"$(windows_path "$folder")\"" ||
      status=$?
  else
    env LC_ALL="$locale" ${locpath:+LOCPATH="$locpath"} "$wine" "$installer" /S \
      /LOG="$(windows_path "$folder.log")" /D="$(windows_path "$folder")" || status=$?
  fi
  echo "$status"
}
# The Add/Remove Programs entry for the IDE in FOLDER: VALUE's data, empty without it. The recipe
# is a 32-bit installer, whose entries 64-bit Windows keeps in the 32-bit view of the registry
# (WOW6432Node), where Add/Remove Programs lists them too.
uninstall_key() {
  local name=$(windows_path "$1")
  echo "HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvine MCU support ${name//\\//}"
}
entry() {
  "$wine" reg query "$(uninstall_key "$1")" /v "$2" /reg:32 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# run_uninstall FOLDER [LOCALE]: runs the entry's silent uninstall command with /LOG= added before
# its last argument (_?=, which must stay last), its message in FOLDER.log; prints the exit code.
run_uninstall() {
  local folder=$1 locale=${2:-C.UTF-8} line status=0
  line=$(entry "$folder" QuietUninstallString)
  [ -n "$line" ] || { echo "none"; return; }
  rm -f "$folder.log"
  run_command "$locale" "${line% _?=*} /LOG=\"$(windows_path "$folder.log")\" _?=${line##* _?=}" || status=$?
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

# What a run of this test that failed may have left in the prefix: its entries.
for folder in "$work/ide folder" "$work/ide"; do
  "$wine" reg delete "$(uninstall_key "$folder")" /f /reg:32 >/dev/null 2>&1 || true
done

# ---- A registration with /D= and /LOG= quoted whole (both paths hold a blank), a second run with
# them quoted after the "=", and a registration with them unquoted; each logs what it did.
ide="$work/ide folder"
mkdir "$ide" && write_ide_file "$ide/TOOLS.INI"
# registered FOLDER WHAT: checks a run that should have installed and registered in FOLDER.
registered() {
  installed "$1" || fail "$2: the database and the driver are not installed under C51\\Quorvine"
  has_entries "$1/TOOLS.INI" || fail "$2: the installer did not register:"$'\n'"$(cat "$1/TOOLS.INI")"
  [ "$(message "$1" 2>/dev/null)" = "Installed in $(windows_path "$1")\C51\Quorvine and registered in $(windows_path "$1")\TOOLS.INI." ] ||
    fail "$2: the log reads: $(message "$1" 2>&1)"
}
status=$(run_installer "$ide")
[ "$status" = 0 ] || fail "the installer exited $status: $(message "$ide" 2>/dev/null)"
registered "$ide" "options quoted whole"
cp "$ide/TOOLS.INI" "$work/registered.ini"
uninstaller="\"$(windows_path "$ide")\\C51\\Quorvine\\uninstall.exe\""
[ "$(entry "$ide" UninstallString)" = "$uninstaller" ] &&
  [ "$(entry "$ide" QuietUninstallString)" = "$uninstaller /S _?=$(windows_path "$ide")\C51\Quorvine" ] &&
  [ -n "$(entry "$ide" DisplayName)" ] || fail "no Add/Remove Programs entry for the installation:"$'\n'"$(
    "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:32 2>&1)"
status=$(run_installer "$ide" C.UTF-8 after)
[ "$status" = 0 ] || fail "the second run exited $status: $(message "$ide" 2>/dev/null)"
registered "$ide" "options quoted after the ="
cmp -s "$ide/TOOLS.INI" "$work/registered.ini" || fail "the second run changed TOOLS.INI"
plain="$work/ide"
mkdir "$plain" && write_ide_file "$plain/TOOLS.INI"
status=$(run_installer "$plain")
[ "$status" = 0 ] || fail "with unquoted options the installer exited $status: $(message "$plain" 2>/dev/null)"
registered "$plain" "options unquoted"
[ -n "$(entry "$plain" QuietUninstallString)" ] || fail "no Add/Remove Programs entry of its own for a second IDE"
echo "registered with the options quoted whole, after the = and unquoted, with a log and an Add/Remove Programs entry; a second run changed nothing"

# ---- A folder that is not the IDE's: nothing is made there.
wrong="$work/not-the-ide"
mkdir "$wrong"
status=$(run_installer "$wrong")
[ "$status" = 1 ] || fail "in a folder without TOOLS.INI the installer exited $status"
message "$wrong" | grep -q -F "There is no TOOLS.INI in " || fail "no message for a folder without TOOLS.INI"
[ -z "$(ls -A "$wrong")" ] || fail "the installer wrote into a folder without TOOLS.INI: $(ls -A "$wrong")"
echo "a folder without TOOLS.INI is refused"

# ---- A TOOLS.INI that may not be written, under each code page.
for pair in C.UTF-8:1252 zh_CN.UTF-8:936; do
  locale=${pair%:*} page=${pair#*:}
  use_locale "$locale" "$page" "$wine" "$probe" || continue
  sealed="$work/sealed-$page"
  mkdir "$sealed" && write_ide_file "$sealed/TOOLS.INI"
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

# ---- The entry's silent uninstall command, waited for: where TOOLS.INI may not be written it
# exits 1 with qvreg's message and keeps the files and the entry; then it exits 0 with the entries
# blanked, the files and the entry gone (its own file a moment after it ended).
locpath=""
seal + "$ide/TOOLS.INI"
# qvreg's own message, run directly.
expected=$(cd "$ide" && "$wine" "$qvreg_exe" --uninstall 2>/dev/null | tr -d '\r' || true)
status=$(run_uninstall "$ide")
seal - "$ide/TOOLS.INI"
[ "$status" = 1 ] || fail "the uninstall with a TOOLS.INI that may not be written exited $status"
[ -n "$expected" ] && [ "$(message "$ide" 2>&1)" = "$expected" ] ||
  fail "the failed uninstall logged: $(message "$ide" 2>&1)"$'\n'"not qvreg's message: $expected"
cmp -s "$ide/TOOLS.INI" "$work/registered.ini" && [ -e "$ide/C51/Quorvine/CDB/QV.CDB" ] &&
  [ -e "$ide/C51/Quorvine/BIN/QV-PROBE.dll" ] && [ -e "$ide/C51/Quorvine/uninstall.exe" ] &&
  [ -n "$(entry "$ide" QuietUninstallString)" ] || fail "the failed uninstall did not keep everything"
echo "a failed uninstall exits 1: $(message "$ide" 2>&1)"

status=$(run_uninstall "$ide")
[ "$status" = 0 ] || fail "the uninstall exited $status: $(message "$ide" 2>&1)"
entries_blanked "$ide/TOOLS.INI" ||
  fail "when the uninstall had ended the entries were not blanked:"$'\n'"$(cat "$ide/TOOLS.INI")"
[ ! -e "$ide/C51/Quorvine/CDB" ] && [ ! -e "$ide/C51/Quorvine/BIN" ] ||
  fail "when the uninstall had ended it left files: $(find "$ide/C51" -type f)"
[ -z "$(entry "$ide" QuietUninstallString)" ] || fail "the uninstall left its Add/Remove Programs entry"
[ -n "$(entry "$plain" QuietUninstallString)" ] || fail "the uninstall took out the other IDE's entry"
for _ in $(seq 100); do [ -e "$ide/C51/Quorvine" ] || break; sleep 0.1; done
[ ! -e "$ide/C51/Quorvine" ] || fail "10 s after the uninstall ended, it left: $(find "$ide/C51/Quorvine")"
status=$(run_installer "$ide")
[ "$status" = 0 ] && cmp -s "$ide/TOOLS.INI" "$work/registered.ini" ||
  fail "installing after the uninstall (exit $status) does not give the first installation's file"
echo "the uninstall exits 0 once it blanked the entries and removed the files and the entry; installing again gives the first installation's file"

[ "$failures" = 0 ] || exit 1
rm -rf "$work"
