#!/usr/bin/env bash
# Holds the Linux store and the Linux qvreg against the platform's profile functions under Wine,
# in each locale of QVREG_CROSSCHECK_LOCALES, with the locale pinned for both halves. Per locale
# it generates a corpus (a fixture for each reading rule, the pass scenarios of that code page,
# QVREG_CROSSCHECK_FILES seeded cases of the kinds a reader or the pass can get wrong) and checks:
#  1. reading: every query read by the Linux store equals what GetPrivateProfileStringW reads;
#  2. writing: in each case folder, what the IDE reads (every key of every section, read by
#     Wine) after the Linux qvreg equals what it reads after the pass on Wine's own profile
#     functions. Wine's writer lays the whole file out anew; a copy written by it without any
#     change of value is the baseline that tells its re-layout from a different decision;
#  3. outcome: both passes succeed or both fail; the Linux qvreg may refuse (exit 1, files
#     unchanged) only big-endian files, folders with several spellings of TOOLS.INI, none of
#     them exactly that, and files that end inside a broken character an addition would change;
#  4. the pass scenarios leave what their expected file reads as, on both sides;
#  5. qvreg.exe under Wine, the same store behind a Win32 file edge and a check against the
#     platform's reader at run time, ends as the Linux qvreg does and leaves the same bytes,
#     and falls back to the platform's writer in no case but those the corpus expects to
#     (fallbacks.txt: none under Wine, whose reader the store follows).
# The one thing the file does not determine is left out: the reader makes a unit of the odd last
# byte of a UTF-16 file with a byte from beyond the file, so only that unit's low byte is
# compared, and the platform's passes and qvreg.exe's check over such a unit have no reference.
# Every difference is listed with the folders kept for inspection.
# Usage: crosscheck.sh LINUX_PROBE LINUX_QVREG WINDOWS_PROBE WINE [WORK]
# (qvreg.exe is the one beside WINDOWS_PROBE.)
set -euo pipefail
linux_probe=$(realpath -m "$1") qvreg=$(realpath -m "$2") windows_probe=$(realpath -m "$3") wine=$4
work=$(realpath -m "${5:-${TMPDIR:-/tmp}/qvreg-crosscheck}")
locales=${QVREG_CROSSCHECK_LOCALES:-C zh_CN.UTF-8 ja_JP.UTF-8}
files=${QVREG_CROSSCHECK_FILES:-1000} seed=${QVREG_CROSSCHECK_SEED:-20261220}
jobs=${QVREG_CROSSCHECK_JOBS:-3}  # processes per locale; the locales run side by side
export WINEDEBUG=${WINEDEBUG:--all}
# qvreg.exe says on standard error (kept beside each folder) where it falls back to the
# platform's writer: under Wine the platform reads as the store does, so every fallback but
# where the corpus expects one is a check that disagreed wrongly.
export QVREG_SAY_FALLBACK=1

fail() {
  echo "crosscheck: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"

# The Linux half is this check's subject: bring it up to date where its build folder is here,
# and never pass without it.
host_build=$(dirname "$qvreg")
if [ -f "$host_build/CMakeCache.txt" ]; then
  cmake --build "$host_build" --target qvreg profile_probe -j 6 >"$work/linux-build.log" 2>&1 ||
    fail "building the Linux half in $host_build failed (see $work/linux-build.log)"
fi
[ -x "$linux_probe" ] && [ -x "$qvreg" ] ||
  fail "the Linux half is missing ($linux_probe, $qvreg): build it first with 'cmake --workflow --preset default'"
[ -f "$windows_probe" ] || fail "the Windows probe is missing: $windows_probe"

# A locale glibc does not have is made with localedef into the work folder (LOCPATH), so that
# nothing outside it changes; without the locale sources (Debian's locales package) the check
# cannot run and says so.
locale_path() {
  local name=$1
  case $name in C | POSIX | C.*) return 0 ;; esac
  if [ -z "$(LC_ALL=$name locale 2>&1 >/dev/null)" ]; then return 0; fi
  mkdir -p "$work/locales"
  if [ ! -d "$work/locales/$name" ] &&
    ! localedef -i "${name%%.*}" -f "${name#*.}" "$work/locales/$name" >"$work/locales/$name.log" 2>&1; then
    fail "the locale $name is not installed and localedef cannot make it (see $work/locales/$name.log): install Debian's 'locales' package or run 'localedef -i ${name%%.*} -f ${name#*.} $name'"
  fi
  [ -z "$(LOCPATH=$work/locales LC_ALL=$name locale 2>&1 >/dev/null)" ] ||
    fail "the locale $name made by localedef does not load"
  echo "$work/locales"
}

expected_code_page() {
  case $1 in
    C | POSIX | C.* | en_*) echo 1252 ;;
    zh_CN* | zh_SG*) echo 936 ;;
    ja_JP*) echo 932 ;;
    ko_KR*) echo 949 ;;
    zh_TW* | zh_HK*) echo 950 ;;
  esac
}

# Runs a command with the locale of this check's half pinned: LC_ALL decides every category for
# glibc and for Wine alike.
pinned() {
  env -u LANGUAGE LC_ALL="$locale" ${locpath:+LOCPATH="$locpath"} "$@"
}

# Runs the Windows probe's MODE over the lines of INPUT in $jobs Wine processes, each a batch,
# and joins their outputs in the order of INPUT.
wine_batches() {
  local mode=$1 input=$2 output=$3 dir pids=()
  dir=$(mktemp -d "$w/batch.XXXXXX")
  split -n "l/$jobs" -d -a 2 "$input" "$dir/in."
  for part in "$dir"/in.*; do
    pinned "$wine" "$windows_probe" "$mode" "$part" "${part/in./out.}" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || fail "the Windows probe's $mode failed under $locale"; done
  cat "$dir"/out.* >"$output"
  rm -rf "$dir"
}

# Checks one locale in $w; writes summary.txt and differences.tsv there.
check_locale() {
  local start=$SECONDS
  pinned "$linux_probe" generate "$w" "$files" "$((seed + acp))" "$acp" ||
    fail "generating the corpus under $locale failed"

  # Reading, and the code page the Linux side takes Wine to read in.
  pinned "$linux_probe" acp "$w/acp-linux.txt"
  pinned "$linux_probe" read "$acp" "$w/queries.tsv" "$w/read-linux.txt"
  wine_batches read "$w/queries.tsv" "$w/read-wine.txt"

  # Writing: the Linux qvreg, the pass on Wine's functions and Wine's re-layout, each on its
  # copy of the cases.
  cut -f1 "$w/cases.tsv" >"$w/ids.txt"
  mkdir -p "$w/linux-exit"
  pinned xargs -P "$jobs" -n 1 sh -c 'cd "$0/linux/$2" && "$1" >"$0/linux-exit/$2.out" 2>&1; echo $? >"$0/linux-exit/$2"' \
    "$w" "$qvreg" <"$w/ids.txt"
  while read -r id; do
    code=$(cat "$w/linux-exit/$id")
    if [ "$code" = 0 ]; then
      echo done
    elif diff -r -q "$w/cases/$id" "$w/linux/$id" >/dev/null; then
      # A file that ends inside a broken character is refused where an addition would change
      # what the reader makes of that end; Wine's writer lays such a file out anew. The message
      # is in the locale's language.
      if grep -q -e "ends inside a broken character" -e "在其后添加的文字会改变它" "$w/linux-exit/$id.out"; then
        echo refused-broken-end
      else
        echo refused
      fi
    else
      echo "failed($code)"
    fi
  done <"$w/ids.txt" >"$w/linux-status.txt"
  # qvreg.exe on its copy: refused means exit 1 with the files unchanged, as for the Linux run.
  sed "s|^|$w/exe/|" "$w/ids.txt" >"$w/exe-folders.txt"
  wine_batches exe "$w/exe-folders.txt" "$w/exe-exit.txt"
  paste "$w/ids.txt" "$w/exe-exit.txt" | while read -r id code; do
    code=${code%$'\r'}
    if [ "$code" = 0 ]; then
      status=done
    elif [ "$code" = 1 ] && diff -r -q "$w/cases/$id" "$w/exe/$id" >/dev/null; then
      status=refused
    else
      status="failed($code)"
    fi
    same=$(diff -r -q "$w/linux/$id" "$w/exe/$id" >/dev/null && echo same || echo differ)
    fallbacks=$(grep -c "goes to the platform's writer" "$w/exe/$id.out" || true)
    printf '%s\t%s\t%s\n' "$status" "$same" "${fallbacks:-0}"
  done >"$w/exe-status.txt"
  sed "s|^|$w/wine/|" "$w/ids.txt" >"$w/wine-folders.txt"
  sed "s|^|$w/base/|" "$w/ids.txt" >"$w/base-folders.txt"
  wine_batches register "$w/wine-folders.txt" "$w/wine-status.txt"
  wine_batches baseline "$w/base-folders.txt" "$w/base-status.txt"
  for variant in cases linux wine base; do sed "s|^|$w/$variant/|" "$w/ids.txt"; done >"$w/view-folders.txt"
  (cd "$w/expected" && ls) | sed "s|^|$w/expected/|" >>"$w/view-folders.txt"
  wine_batches view "$w/view-folders.txt" "$w/views.tsv"

  paste "$w/queries.tsv" "$w/read-linux.txt" "$w/read-wine.txt" >"$w/read.tsv"
  paste "$w/ids.txt" "$w/linux-status.txt" "$w/wine-status.txt" "$w/base-status.txt" \
    "$w/exe-status.txt" >"$w/status.tsv"
  LC_ALL=C awk -F'\t' -v w="$w" -v locale="$locale" -v acp="$acp" -v linux_acp="$(cat "$w/acp-linux.txt")" -f "$(dirname "$0")/crosscheck/judge.awk" \
    "$w/cases.tsv" "$w/status.tsv" "$w/fallbacks.txt" "$w/read.tsv" "$w/views.tsv" >"$w/summary.txt"
  echo "  time: $((SECONDS - start)) s" >>"$w/summary.txt"
}

# The locales, their folders and their code pages, and the Wine prefix made once before the
# locales run side by side.
declare -A locpaths folders code_pages
for locale in $locales; do
  locpaths[$locale]=$(locale_path "$locale")
  locpath=${locpaths[$locale]}
  w="$work/$(echo "$locale" | tr -c 'A-Za-z0-9_\n' '_')"
  folders[$locale]=$w
  mkdir -p "$w"
  pinned "$wine" "$windows_probe" acp "$w/acp.txt" || fail "Wine does not start under $locale"
  # A Wine that cannot run the probe (a 32-bit one, without Wine's 32-bit half) exits 0.
  [ -s "$w/acp.txt" ] || fail "Wine did not run $windows_probe under $locale: it wrote no code page"
  code_pages[$locale]=$(tr -d '\r\n' <"$w/acp.txt")
  want=$(expected_code_page "$locale")
  [ -z "$want" ] || [ "${code_pages[$locale]}" = "$want" ] ||
    fail "Wine reads ANSI files under $locale in code page ${code_pages[$locale]}, not $want: the locale is not pinned"
done

# The code page each side takes for the environment the tool runs in, beyond the pinned
# locales: which variable wins, empty values, locales the C library lacks (LOCPATH at an empty
# folder hides its locale archive) and names Wine does not know.
mkdir -p "$work/no-locales"
: >"$work/code-pages.tsv"
environments=0
while IFS= read -r vars; do
  vars=${vars//@NONE@/$work/no-locales}
  # shellcheck disable=SC2086 # one word per variable
  env -u LC_ALL -u LC_CTYPE -u LANG -u LANGUAGE -u LOCPATH $vars "$wine" "$windows_probe" acp "$work/acp-wine.txt" ||
    fail "Wine does not start with $vars"
  # shellcheck disable=SC2086
  env -u LC_ALL -u LC_CTYPE -u LANG -u LANGUAGE -u LOCPATH $vars "$linux_probe" acp "$work/acp-linux.txt"
  platform=$(tr -d '\r\n' <"$work/acp-wine.txt") linux=$(cat "$work/acp-linux.txt")
  [ "$linux" = "$platform" ] ||
    printf 'code page\t%s\tlinux=%s\twine=%s\n' "${vars:-(none set)}" "$linux" "$platform" >>"$work/code-pages.tsv"
  environments=$((environments + 1))
done <<'ENVIRONMENTS'

LC_ALL=C
LC_ALL=zh_CN.UTF-8
LANG=ja_JP.UTF-8
LC_CTYPE=ja_JP.UTF-8 LANG=zh_CN.UTF-8
LC_ALL=C LANG=zh_CN.UTF-8
LC_ALL= LANG=zh_CN.UTF-8
LC_MESSAGES=zh_CN.UTF-8
LC_ALL=ja_JP.eucJP
LC_ALL=zh_TW.UTF-8
LC_ALL=ko_KR.UTF-8
LC_ALL=xx_YY.UTF-8 LANG=ja_JP.UTF-8
LOCPATH=@NONE@ LANG=ja_JP.UTF-8
LOCPATH=@NONE@ LC_CTYPE=zh_CN.UTF-8
LOCPATH=@NONE@ LC_ALL=ja_JP.UTF-8
LOCPATH=@NONE@ LC_ALL=zh_CN.UTF-8 LANG=ja_JP.UTF-8
ENVIRONMENTS
code_page_faults=$(wc -l <"$work/code-pages.tsv")
echo "code page for the environment: $environments environments, $code_page_faults differences"
[ "$code_page_faults" -eq 0 ] || cat "$work/code-pages.tsv" >&2

start=$SECONDS
pids=()
for locale in $locales; do
  locpath=${locpaths[$locale]} w=${folders[$locale]} acp=${code_pages[$locale]}
  check_locale >"$w.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

total=$code_page_faults
for locale in $locales; do
  w=${folders[$locale]}
  if [ ! -f "$w/summary.txt" ]; then
    echo "crosscheck: the check under $locale did not finish:" >&2
    cat "$w.log" >&2
    status=1
    continue
  fi
  cat "$w/summary.txt"
  n=$(wc -l <"$w/differences.tsv")
  total=$((total + n))
  [ "$n" -eq 0 ] || head -n 20 "$w/differences.tsv" | cut -c1-400 >&2
done
echo "differences: $total in all locales ($((SECONDS - start)) s)"
if [ "$total" -ne 0 ] || [ "$status" -ne 0 ]; then
  echo "the corpus and every side's files are kept in $work (differences.tsv per locale)"
  exit 1
fi
[ -n "${QVREG_CROSSCHECK_KEEP:-}" ] || rm -rf "$work"
