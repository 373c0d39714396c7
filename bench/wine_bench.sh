#!/usr/bin/env bash
# The Windows build's speed under Wine, as ratios of whole-process runs, each pair run in turn on
# the same file so that both meet the same disk and load:
#   - the realistic 4 KB file and 10,000 entries: qvreg.exe at most 1.1 times the Win32 limit
#     (bin/qvreg_win32_limit.exe, bench/win32_limit.c: read the file once, write every byte into
#     a new file beside it, FlushFileBuffers, MoveFileExW over the old), each pair's ratio, the
#     median of the ratios: the machine may be shared and loaded;
#   - the realistic 4 KB file: qvreg.exe at most 1.1 times the landed build's time;
#   - 10,000 entries before the gap: at most 2 times qvreg.exe's own 4 KB run;
#   - 1,000 stale entries to blank: at most 2 times qvreg.exe's own 4 KB run.
# The landed build is qvreg.exe of commit LANDED (8a929a2 unless given), built here into
# BUILD/landed from `git archive` of that commit. Medians of the pairs; a missed target makes the
# exit code 1. Runs in a Wine prefix of its own under BUILD.
#
# Usage: bench/wine_bench.sh [BUILD] [LANDED]
#   BUILD   the Windows build folder whose bin/qvreg.exe is measured (build/windows)
# Environment: QVREG_BENCH_PAIRS (40), QVREG_BENCH_LANDED_LARGE (3: runs of the landed build on
# the large files, which take seconds each, for the record only).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$source_dir/build/windows}")
landed_commit=${2:-8a929a2}
pairs=${QVREG_BENCH_PAIRS:-40}
landed_large=${QVREG_BENCH_LANDED_LARGE:-3}
ours=$build/bin/qvreg.exe limit=$build/bin/qvreg_win32_limit.exe
for exe in "$ours" "$limit"; do
  [ -f "$exe" ] || { echo "wine_bench.sh: $exe is missing: build it first (cmake --workflow --preset windows)" >&2; exit 2; }
done

work=$build/wine-bench
mkdir -p "$work"
export WINEPREFIX=$work/prefix HOME=$work/home WINEDEBUG=-all TMPDIR=$work/tmp
export "WINEDLLOVERRIDES=winemenubuilder.exe=d;mscoree,mshtml="
mkdir -p "$HOME" "$TMPDIR"

# The landed build, from its commit's tree alone, for the processor of the build measured (with
# this tree's toolchain file: the landed tree may not have that one).
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$toolchain" ] || { echo "wine_bench.sh: $build/CMakeCache.txt names no toolchain file" >&2; exit 2; }
landed=$work/landed-build-$(basename "$toolchain" .cmake)/bin/qvreg.exe
# The Wine loader the build's tests use: the 64-bit build's is Wine's 64-bit loader itself.
wine=$(sed -n 's/^QVREG_WINE:FILEPATH=//p' "$build/CMakeCache.txt")
wine=${wine:-wine}
if [ ! -f "$landed" ]; then
  rm -rf "$work/landed-source"
  mkdir -p "$work/landed-source"
  git -C "$source_dir" archive "$landed_commit" | tar -x -C "$work/landed-source"
  cmake -S "$work/landed-source" -B "${landed%/bin/qvreg.exe}" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQVREG_BUILD_BENCHMARKS=OFF >"$work/landed.log"
  cmake --build "${landed%/bin/qvreg.exe}" -j 6 >>"$work/landed.log"
fi

[ -d "$WINEPREFIX/drive_c" ] || wineboot -i >/dev/null 2>&1
# The server stays a few seconds after each run, so that back-to-back runs meet a warm one.

dir=$WINEPREFIX/drive_c/bench
mkdir -p "$dir"

# The files, as the Linux benchmark makes them.
realistic=$work/realistic.ini entries=$work/entries.ini stale=$work/stale.ini
cp "$source_dir/tests/fixtures/realistic.ini" "$realistic"
{
  printf '[UV2]\r\nCDB0=UV4\\C51.CDB("Generic 8051 Devices")\r\n\r\n[C51]\r\n'
  for ((i = 0; i < 10000; i++)); do printf 'TDRV%d=BIN\\DRIVER%d.DLL ("Driver")\r\n' "$i" "$i"; done
} >"$entries"
{
  printf '[UV2]\r\nCDB0=UV4\\C51.CDB("Generic 8051 Devices")\r\n\r\n[C51]\r\n'
  printf 'TDRV0=BIN\\MON51.DLL ("Monitor-51 Driver")\r\n'
  for ((i = 1; i <= 1000; i++)); do printf 'TDRV%d=BIN\\QV-OLD%d.dll("Old")\r\n' "$i" "$i"; done
} >"$stale"

# Milliseconds of one run of EXE on a fresh copy of FILE; fails where the run does.
run_ms() {
  local exe=$1 file=$2 start end
  rm -f "$dir"/* "$dir"/.qvreg-* 2>/dev/null || true
  cp "$file" "$dir/TOOLS.INI"
  sync
  local inode
  inode=$(stat -c %i "$dir/TOOLS.INI")
  start=$(date +%s%N)
  (cd "$dir" && "$wine" "$exe" >"$work/run.out" 2>&1) ||
    { echo "wine_bench.sh: $exe failed on $file: $(cat "$work/run.out")" >&2; exit 2; }
  end=$(date +%s%N)
  # Every run here changes the file or replaces it (the Win32 limit writes the same bytes into a
  # new file): the very file left as it was means Wine did not run the program (a 32-bit one,
  # without Wine's 32-bit half, "exits 0").
  if cmp -s "$file" "$dir/TOOLS.INI" && [ "$(stat -c %i "$dir/TOOLS.INI")" = "$inode" ]; then
    echo "wine_bench.sh: $exe left $file as it was, the same file: did Wine run it?" >&2
    exit 2
  fi
  echo $(((end - start) / 1000))
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Warm the server, the page cache and the executables.
for exe in "$landed" "$ours" "$limit"; do run_ms "$exe" "$realistic" >/dev/null; done

declare -A times
ratios_4k="" ratios_10k=""
for ((p = 0; p < pairs; p++)); do
  times[landed_4k]+="$(run_ms "$landed" "$realistic") "
  ours_4k=$(run_ms "$ours" "$realistic") limit_4k=$(run_ms "$limit" "$realistic")
  ours_10k=$(run_ms "$ours" "$entries") limit_10k=$(run_ms "$limit" "$entries")
  times[ours_4k]+="$ours_4k " times[limit_4k]+="$limit_4k "
  times[ours_10k]+="$ours_10k " times[limit_10k]+="$limit_10k "
  ratios_4k+="$(awk -v a="$ours_4k" -v b="$limit_4k" 'BEGIN {printf "%.4f", a / b}') "
  ratios_10k+="$(awk -v a="$ours_10k" -v b="$limit_10k" 'BEGIN {printf "%.4f", a / b}') "
  times[ours_stale]+="$(run_ms "$ours" "$stale") "
done
for ((p = 0; p < landed_large; p++)); do
  times[landed_10k]+="$(run_ms "$landed" "$entries") "
  times[landed_stale]+="$(run_ms "$landed" "$stale") "
done

declare -A med
for key in "${!times[@]}"; do med[$key]=$(tr ' ' '\n' <<<"${times[$key]}" | grep . | median); done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
ms() { awk -v a="$1" 'BEGIN {printf "%.1f ms", a / 1000}'; }

status=0
target() {  # NAME RATIO LIMIT
  local verdict=met
  awk -v r="$2" -v l="$3" 'BEGIN {exit !(r <= l)}' || { verdict=MISSED; status=1; }
  printf '  %-58s %6s (at most %s): %s\n' "$1" "$2" "$3" "$verdict"
}
echo "qvreg.exe under Wine, medians of $pairs pairs ($("$wine" --version 2>/dev/null))"
echo "  realistic 4 KB:        qvreg.exe $(ms "${med[ours_4k]}"), the Win32 limit $(ms "${med[limit_4k]}"), landed $(ms "${med[landed_4k]}")"
echo "  10,000 entries:        qvreg.exe $(ms "${med[ours_10k]}"), the Win32 limit $(ms "${med[limit_10k]}")${med[landed_10k]:+, landed $(ms "${med[landed_10k]}")}"
echo "  1,000 stale entries:   qvreg.exe $(ms "${med[ours_stale]}")${med[landed_stale]:+, landed $(ms "${med[landed_stale]}")}"
target "realistic 4 KB, qvreg.exe / the Win32 limit (median of ratios)" \
  "$(tr ' ' '\n' <<<"$ratios_4k" | grep . | median | xargs printf '%.2f')" 1.1
target "10,000 entries, qvreg.exe / the Win32 limit (median of ratios)" \
  "$(tr ' ' '\n' <<<"$ratios_10k" | grep . | median | xargs printf '%.2f')" 1.1
target "realistic 4 KB, qvreg.exe / landed" "$(ratio "${med[ours_4k]}" "${med[landed_4k]}")" 1.1
target "10,000 entries / the 4 KB run" "$(ratio "${med[ours_10k]}" "${med[ours_4k]}")" 2
target "1,000 stale entries / the 4 KB run" "$(ratio "${med[ours_stale]}" "${med[ours_4k]}")" 2
if [ -n "${med[landed_10k]:-}" ]; then
  echo "  the landed build: 10,000 entries $(ratio "${med[landed_10k]}" "${med[landed_4k]}") times its 4 KB run," \
    "1,000 stale entries $(ratio "${med[landed_stale]}" "${med[landed_4k]}") times"
fi
exit $status
