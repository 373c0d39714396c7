# What the package and installer checks share; sourced by them (after `work` is set), never run.
# Each check counts its failures and goes on, so that one run shows every fault.

failures=0 locpath=""
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The Windows path of a Linux path: Wine's drive Z: is the root.
windows_path() { echo "Z:${1//\//\\}"; }

# The IDE's TOOLS.INI as a printf format, and the maker's entries that a registration adds to it
# (CDB1 and TDRV1, after the IDE's own).
ide_file='[UV2]\r\nCDB0=UV4\\C51.CDB("Generic 8051 Devices")\r\n\r\n[C51]\r\nTDRV0=BIN\\MON51.DLL ("Monitor-51 Driver")\r\n'
database='C51\Quorvine\CDB\QV.CDB("Quorvine MCU Database")'
driver='Quorvine\BIN\QV-PROBE.dll("QV-PROBE Driver")'

# write_ide_file FILE: the IDE's TOOLS.INI as FILE.
write_ide_file() { printf "$ide_file" >"$1"; }
# has_entries FILE: whether FILE holds the maker's entries, each as a line of its own where the
# registration puts it.
has_entries() {
  tr -d '\r' <"$1" | grep -q -x -F "CDB1=$database" && tr -d '\r' <"$1" | grep -q -x -F "TDRV1=$driver"
}
# entries_blanked FILE: whether the removal left the maker's entries blank and nothing of them.
entries_blanked() {
  tr -d '\r' <"$1" | grep -q -x -F "CDB1=" && tr -d '\r' <"$1" | grep -q -x -F "TDRV1=" &&
    ! grep -q -F -e "$database" -e "$driver" "$1"
}

# The maker's files that the installers carry, in $work/files; installed FOLDER: whether the
# IDE's FOLDER holds them under C51\Quorvine.
make_payload() {
  mkdir -p "$work/files"
  printf 'device database\r\n' >"$work/files/QV.CDB"
  printf 'MZ debugger driver' >"$work/files/QV-PROBE.dll"
}
installed() {
  cmp -s "$1/C51/Quorvine/CDB/QV.CDB" "$work/files/QV.CDB" &&
    cmp -s "$1/C51/Quorvine/BIN/QV-PROBE.dll" "$work/files/QV-PROBE.dll"
}

# seal +|- FILE: makes FILE one that may not be written, or undoes that. As root the mode bits
# stop no write, the immutable flag does.
seal() { if [ "$(id -u)" = 0 ]; then chattr "$1i" "$2"; else chmod "$([ "$1" = + ] && echo a-w || echo u+w)" "$2"; fi; }

# use_locale LOCALE PAGE WINE PROBE_EXE: makes LOCALE usable (made with localedef in
# $work/locales, named by locpath, where the system lacks it) and checks that Wine, which takes
# its ANSI code page from the locale, reads ANSI in code page PAGE under it; fails and returns 1
# where not.
use_locale() {
  local locale=$1 page=$2 wine=$3 probe=$4
  locpath=""
  if [ -n "$(LC_ALL=$locale locale 2>&1 >/dev/null)" ]; then
    locpath="$work/locales"
    mkdir -p "$locpath"
    localedef -i "${locale%%.*}" -f "${locale#*.}" "$locpath/$locale" >"$locpath/$locale.log" 2>&1 ||
      { fail "the locale $locale is missing and localedef cannot make it (package locales)"; return 1; }
  fi
  rm -f "$work/acp.txt"
  env LC_ALL="$locale" ${locpath:+LOCPATH="$locpath"} "$wine" "$probe" acp "$(windows_path "$work/acp.txt")" ||
    { fail "under $locale the probe of the ANSI code page exited $?"; return 1; }
  [ "$(tr -d '\r\n' <"$work/acp.txt")" = "$page" ] ||
    { fail "under $locale Wine reads ANSI in code page $(cat "$work/acp.txt"), not $page"; return 1; }
}
