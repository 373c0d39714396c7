#!/usr/bin/env bash
# Makes the Debian package with cpack and checks what a packager and dpkg see: the file name, the
# control fields, dependencies that are exactly the packages of the libraries the binary links,
# the files and their modes, the copyright file made from LICENSE, the changelog's version, a
# stripped and hardened binary without .comment that names its version, that it registers, and
# that lintian, pedantic, finds nothing at all. Without lintian or hardening-check it checks the rest and exits 77
# (skipped).
# Usage: check-deb.sh CPACK CPACK_CONFIG WORK_FOLDER VERSION COMPILE_COMMANDS [LINTIAN [HARDENING_CHECK]]
set -euo pipefail
cpack=$1 config=$2 work=$3 version=$4 compile_commands=$5 lintian=${6:-} hardening_check=${7:-}
source_dir=$(dirname "$0")/..
readme=$source_dir/README.md
source "$(dirname "$0")/check-common.sh"
missing=()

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
-rw-r--r-- root/root ./usr/share/doc/qvreg/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/qvreg/copyright
-rw-r--r-- root/root ./usr/share/man/man1/qvreg.1.gz
-rw-r--r-- root/root ./usr/share/man/zh_CN/man1/qvreg.1.gz
-rwxr-xr-x root/root ./usr/bin/qvreg"
[ "$files" = "$expected" ] || fail "contents:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
others=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[ -z "$others" ] || fail "not owned by root: $others"

root="$work/root"
dpkg-deb -x "$deb" "$root"
qvreg="$root/usr/bin/qvreg"
doc="$root/usr/share/doc/qvreg"
cmp -s "$doc/README.md" "$readme" || fail "the packaged README is not the README"

# The copyright file carries LICENSE's holder and text: the continuation lines of its License
# field, their leading blank taken off and "." for an empty line, are what follows LICENSE's
# copyright line.
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
grep -q -x -F "Copyright: $holder" "$doc/copyright" || fail "copyright does not name '$holder'"
text=$(sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[ "$text" = "$(sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | sed '1{/^$/d}')" ] ||
  fail "the licence in copyright is not LICENSE's:"$'\n'"$text"
zcat "$doc/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's last entry is $changelog_version, not $version"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$(dpkg-deb -f "$deb" Maintainer)" ] ||
  fail "the changelog's last entry is not by the package's maintainer"
zcat "$root/usr/share/man/man1/qvreg.1.gz" | grep -q -F "qvreg $version" || fail "the manual page does not name qvreg $version"
zcat "$root/usr/share/man/zh_CN/man1/qvreg.1.gz" | grep -q -F "qvreg $version" ||
  fail "the Chinese manual page does not name qvreg $version"
# Each page reads whole where man shows it: the English one under LC_ALL=C, where groff warns of
# each character ASCII cannot show (and drops it), the Chinese one under zh_CN.UTF-8.
for page in "man1/qvreg.1.gz C" "zh_CN/man1/qvreg.1.gz zh_CN.UTF-8"; do
  read -r file locale <<<"$page"
  shown=$(zcat "$root/usr/share/man/$file" | LC_ALL=$locale MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null)
  [ -z "$shown" ] || fail "man warns about $file under $locale: $shown"
done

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
readelf -S "$qvreg" | grep -q -F ' .comment ' && fail "the packaged binary keeps a .comment section"
readelf -p .qvreg.version "$qvreg" | grep -q -F "qvreg $version" ||
  fail "the binary's .qvreg.version section does not name qvreg $version"
[ "$("$qvreg" --version)" = "qvreg $version" ] || fail "qvreg --version prints '$("$qvreg" --version)'"

# Debian's hardening. Of hardening-check's lines two cannot pass here: no binary linked on Debian
# 12 has control-flow protection (its C start files lack the property; dpkg's own fails too), and
# the fortify line wants a call that _FORTIFY_SOURCE checks at run time, which qvreg's own code
# makes nowhere (so the build's compile commands show that the definition is in effect).
if [ -n "$hardening_check" ]; then
  "$hardening_check" --nofortify --nocfprotection "$qvreg" || fail "hardening-check"
else
  missing+=(hardening-check)
fi
# Each entry of compile_commands.json has its "command" line before its "file" line.
unfortified=$(awk '/^  "command": / { command = $0 }
  /^  "file": ".*\/(app|registration|toolsini)\/[^\/]*\.cpp"$/ { sources++; if (command !~ / -D_FORTIFY_SOURCE=2 /) print }
  END { if (!sources) print "no source of the tool in the compile commands" }' "$compile_commands")
[ -z "$unfortified" ] || fail "compiled without _FORTIFY_SOURCE=2:"$'\n'"$unfortified"

if [ -n "$lintian" ]; then
  # Every tag, down to the pedantic and experimental ones, is a finding. As root, lintian says
  # that it would rather not be; that is no finding.
  findings=$("$lintian" --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic \
    "$deb" 2>&1) || fail "lintian exited $?"
  findings=$(grep -v '^running with root privileges' <<<"$findings" || true)
  [ -z "$findings" ] || fail "lintian --pedantic finds:"$'\n'"$findings"
else
  missing+=(lintian)
fi

mkdir "$work/ide"
write_ide_file "$work/ide/TOOLS.INI"
out=$(cd "$work/ide" && "$qvreg" 2>&1) && status=0 || status=$?
[ "$status" = 0 ] && [ -z "$out" ] || fail "the packaged qvreg exited $status and printed: $out"
has_entries "$work/ide/TOOLS.INI" ||
  fail "the packaged qvreg did not register:"$'\n'"$(cat "$work/ide/TOOLS.INI")"

[ "$failures" = 0 ] || exit 1
rm -rf "$work"
if ((${#missing[@]})); then
  echo "SKIPPED: not installed: ${missing[*]} (Debian packages lintian, devscripts); the rest passed"
  exit 77
fi
