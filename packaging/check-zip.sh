#!/usr/bin/env bash
# Makes the Windows zip with cpack and checks its name and contents: a stripped qvreg.exe whose
# version resource and manifest carry the version, the notes for installer authors made from the
# README with its messages and where the source lives, the licence, both installer recipes and
# the MSI's custom action, and (with Wine) that the packaged executable registers.
# Usage: check-zip.sh CPACK CPACK_CONFIG WORK_FOLDER VERSION OBJDUMP CMAKE [WINE]
# QVREG_ZIP_PROCESSOR names the processor the build is for (i686 or x86_64): the zip's name and
# its executable's machine type follow it.
set -euo pipefail
cpack=$1 config=$2 work=$3 version=$4 objdump=$5 cmake=$6 wine=${7:-}
case ${QVREG_ZIP_PROCESSOR:-} in
  i686) system=win32 format=pei-i386 architecture=x86 ;;
  x86_64) system=win64 format=pei-x86-64 architecture=amd64 ;;
  *) echo "check-zip.sh: QVREG_ZIP_PROCESSOR is '${QVREG_ZIP_PROCESSOR:-}', not i686 or x86_64" >&2; exit 2 ;;
esac
source "$(dirname "$0")/check-common.sh"

rm -rf "$work" && mkdir -p "$work"
"$cpack" --config "$config" -G ZIP -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
top="qvreg-${version}-$system" name="qvreg-${version}-$system.zip"
made=$(cd "$work" && ls -- *.zip 2>/dev/null || true)
[ "$made" = "$name" ] || { fail "cpack made '$made', expected $name"; exit 1; }
echo "made $name"

files=$(cd "$work" && "$cmake" -E tar tf "$name" | grep -v '/$' | sort)
expected="$top/INSTALLING.txt
$top/LICENSE.txt
$top/qvreg-installer.nsi
$top/qvreg-msi-action.dll
$top/qvreg.exe
$top/qvreg.wxs"
[ "$files" = "$expected" ] || fail "contents:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
mkdir "$work/x"
(cd "$work/x" && "$cmake" -E tar xf "../$name")
exe="$work/x/$top/qvreg.exe" text="$work/x/$top/INSTALLING.txt"

"$objdump" -h "$exe" | grep -q '\.debug_' && fail "qvreg.exe carries debug information"
made_format=$("$objdump" -f "$exe" | sed -n 's/.*file format //p')
[ "$made_format" = "$format" ] || fail "qvreg.exe is of the file format $made_format, not $format"
"$objdump" -t "$exe" | grep -q -x "no symbols" || fail "qvreg.exe carries a symbol table"
strings -e l "$exe" | grep -q -x -F "$version" || fail "the version resource does not name $version"
# No link time in the header, which would make two builds of one commit differ.
for file in "$exe" "$work/x/$top/qvreg-msi-action.dll"; do
  stamp=$(TZ=UTC "$objdump" -p "$file" | sed -n 's/^Time\/Date\t\t*//p')
  [ "$stamp" = "Thu Jan  1 00:00:00 1970" ] || fail "$(basename "$file") carries the time stamp $stamp"
done
grep -a -q -F "version=\"$version.0\"" "$exe" || fail "the manifest does not name $version.0"
grep -a -q -F "processorArchitecture=\"$architecture\"" "$exe" ||
  fail "the manifest does not name the processor architecture $architecture"
grep -q -F "qvreg $version" "$text" || fail "INSTALLING.txt does not name qvreg $version"
[ "$(tr -c -d '\n' <"$text" | wc -c)" = "$(tr -c -d '\r' <"$text" | wc -c)" ] &&
  [ "$(tail -c 2 "$text" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "INSTALLING.txt has other line endings than CRLF"
# The README's notes, as plain text: every step is there, and no Markdown.
for step in 1 2 3 4 5 6 7; do grep -q "^$step\. " "$text" || fail "INSTALLING.txt lacks step $step"; done
grep -q -F 'qvreg.exe --uninstall' "$text" && grep -q -F 'Inno Setup' "$text" ||
  fail "INSTALLING.txt lacks the README's notes for installer authors"
! grep -q -e '`' -e '](' -e '\*\*' "$text" || fail "INSTALLING.txt keeps Markdown: $(grep -e '`' -e '](' -e '\*\*' "$text")"
# The zip stands alone: the messages, where the source lives, the licence and both recipes.
grep -q -F 'Exit codes and messages' "$text" && grep -q -F 'TOOLS.INI 失败' "$text" ||
  fail "INSTALLING.txt lacks the README's exit codes and messages"
grep -q -E "The source of qvreg $version lives at [a-z]+://" "$text" || fail "INSTALLING.txt does not say where the source lives"
for pair in qvreg-installer.nsi:packaging/qvreg-installer.nsi qvreg.wxs:packaging/qvreg.wxs LICENSE.txt:LICENSE; do
  file="$work/x/$top/${pair%%:*}"
  cmp -s <(tr -d '\r' <"$file") "$(dirname "$0")/../${pair#*:}" || fail "the zip's ${pair%%:*} is not ${pair#*:}"
done
"$objdump" -p "$work/x/$top/qvreg-msi-action.dll" | grep -E '^\s*\[ *[0-9]+\] RunQvreg$' >/dev/null ||
  fail "qvreg-msi-action.dll does not export RunQvreg"

if [ -n "$wine" ]; then
  mkdir "$work/ide"
  write_ide_file "$work/ide/TOOLS.INI"
  out=$(cd "$work/ide" && "$wine" "$exe" 2>&1) && status=0 || status=$?
  [ "$status" = 0 ] && [ -z "$out" ] || fail "the packaged qvreg.exe exited $status and printed: $out"
  has_entries "$work/ide/TOOLS.INI" ||
    fail "the packaged qvreg.exe did not register:"$'\n'"$(cat "$work/ide/TOOLS.INI")"
fi

[ "$failures" = 0 ] || exit 1
rm -rf "$work"
