#!/usr/bin/env bash
# Builds the tool alone twice from this source, in two folders, at two times and in two time
# zones, makes its package in each (the .deb on Linux, the zip for Windows), and checks that the
# executable and the package are the same bytes, and that the package's time stamps are the time
# of the source's last commit, not the clock's.
# Usage: check-reproducible.sh CMAKE CPACK SOURCE_DIR WORK_FOLDER EXECUTABLE PACKAGE_GLOB [CMAKE_ARGUMENT...]
# EXECUTABLE is the executable's path in a build folder (qvreg, bin/qvreg.exe); the arguments after
# PACKAGE_GLOB go to each configuration (a compiler, a toolchain file, a build type in place of Release).
set -euo pipefail
cmake=$1 cpack=$2 source=$3 work=$4 executable=$5 package_glob=$6
shift 6
source "$(dirname "$0")/check-common.sh"

rm -rf "$work" && mkdir -p "$work"
# The time stamps must come from the commit, also where the caller set none.
unset SOURCE_DATE_EPOCH
for build in first second; do
  folder="$work/$build-build"
  # POSIX time zones, which need no time zone data.
  zone=$([ "$build" = first ] && echo UTC0 || echo JST-9)
  { TZ=$zone "$cmake" -S "$source" -B "$folder" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release "$@" &&
    TZ=$zone "$cmake" --build "$folder" -j 4 &&
    (cd "$folder" && TZ=$zone "$cpack" -B "$folder/package"); } >"$work/$build.log" 2>&1 ||
    { cat "$work/$build.log"; exit 1; }
  # Every file of the second build is younger than the first's.
  [ "$build" = second ] || sleep 2
done

for path in "$executable" "package/$package_glob"; do
  # shellcheck disable=SC2206 # the glob names the one package cpack made
  first=("$work/first-build/"$path) second=("$work/second-build/"$path)
  [ ${#first[@]} = 1 ] && [ -f "${first[0]}" ] && [ -f "${second[0]}" ] || { fail "no $path in a build"; continue; }
  if cmp -s "${first[0]}" "${second[0]}"; then
    echo "the same bytes in both builds: $(basename "${first[0]}") ($(wc -c <"${first[0]}") bytes)"
  else
    fail "$(basename "${first[0]}") differs between the builds in $(cmp -l "${first[0]}" "${second[0]}" | wc -l) bytes"
  fi
done

# The time stamps inside a .deb are the commit's.
if commit_time=$(git -C "$source" log -1 --format=%ct 2>/dev/null); then
  for deb in "$work/first-build/package/"*.deb; do
    [ -f "$deb" ] || continue
    expected=$(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')
    times=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --full-time --utc | awk '{ print $4, $5 }' | sort -u)
    [ "$times" = "$expected" ] || fail "the .deb's files are dated"$'\n'"$times"$'\n'"not $expected, the commit's time"
  done
fi

[ "$failures" = 0 ] || exit 1
rm -rf "$work"
