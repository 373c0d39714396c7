#!/usr/bin/env bash
# Makes the Debian package with cpack and checks what a packager and dpkg see: the file name, the
# control fields, dependencies that are exactly the packages of the libraries the binary links,
# the files and their modes, a stripped binary that names its version, and that it registers.
# Usage: check-deb.sh CPACK CPACK_CONFIG WORK_FOLDER VERSION
set -euo pipefail
cpack=$1 config=$2 work=$3 version=$4
readme=$(dirname "$0")/../README.md
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work"
"$cpack" --config "$config" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
name="qvreg_${version}_${arch}.deb" deb="$work/qvreg_${version}_${arch}.deb"
made=$(cd "$work" && ls -- *.deb 2>/dev/null || true)
[ "$made" = "$name" ] || { fail "cpack made '$made', expected $name"; exit 1; }
echo "made $name"

[ "$(dpkg-deb -f "$deb" Package)" = qvreg ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"

# Files (not folders) with their modes and owners; everything belongs to root.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | sort)
expected="-rw-r--r-- root/root ./usr/share/doc/qvreg/README.md
-rwxr-xr-x root/root ./usr/bin/qvreg"
[ "$files" = "$expected" ] || fail "contents:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
others=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[ -z "$others" ] || fail "not owned by root: $others"

root="$work/root"
dpkg-deb -x "$deb" "$root"
qvreg="$root/usr/bin/qvreg"
cmp -s "$root/usr/share/doc/qvreg/README.md" "$readme" || fail "the packaged README is not the README"

# Depends names the package of every library the binary links, and nothing else.
owners=()
for lib in $(readelf -d "$qvreg" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  # "libc.so.6 => /lib/.../libc.so.6 (...)", or for the loader "/lib64/ld-linux-x86-64.so.2 (...)".
  path=$(ldd "$qvreg" | awk -v lib="$lib" '$1 == lib { print $3 } $2 != "=>" && $1 ~ ("/" lib "$") { print $1 }')
  owner=""
  for candidate in "$path" "${path#/usr}" "/usr$path" "$(realpath "$path")"; do
    owner=$(dpkg-query -S "$candidate" 2>/dev/null | sed 's/[:,].*//' | head -n 1) && [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || fail "no package owns $lib ($path)"
  owners+=("$owner")
done
linked=$(printf '%s\n' "${owners[@]}" | sort -u)
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sed '/^$/d' | sort -u)
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
# A static binary links nothing, and so depends on nothing.
[ -n "$depends" ] || [ -z "$linked" ] || fail "no Depends"
[ "$depends" = "$linked" ] || fail "Depends names:"$'\n'"$depends"$'\n'"the binary links the libraries of:"$'\n'"$linked"

readelf -S "$qvreg" | grep -q -E '\.symtab|\.debug_' && fail "the packaged binary is not stripped"
readelf -p .comment "$qvreg" | grep -q -F "qvreg $version" || fail "the binary's .comment does not name qvreg $version"

mkdir "$work/ide"
printf '[UV2]\r\nCDB0=UV4\\C51.CDB("Generic")\r\n' >"$work/ide/TOOLS.INI"
out=$(cd "$work/ide" && "$qvreg" 2>&1) && status=0 || status=$?
[ "$status" = 0 ] && [ -z "$out" ] || fail "the packaged qvreg exited $status and printed: $out"
grep -q -F 'CDB1=C51\Quorvine\CDB\QV.CDB("Quorvine MCU Database")' "$work/ide/TOOLS.INI" &&
  grep -q -F 'TDRV0=Quorvine\BIN\QV-PROBE.dll("QV-PROBE Driver")' "$work/ide/TOOLS.INI" ||
  fail "the packaged qvreg did not register:"$'\n'"$(cat "$work/ide/TOOLS.INI")"

[ "$failures" = 0 ] || exit 1
rm -rf "$work"
