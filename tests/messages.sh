#!/usr/bin/env bash
# Each failure of a table, run by the shipped build under an English and a Chinese locale: the
# whole line must read in the locale's language, the prefix and every reason after it, with the
# names and paths as they are and the system's own error text wherever it comes. Also --help,
# the two start-up texts' neighbours, and which of the locale variables choose the language.
#
# Usage: messages.sh linux QVREG        the Linux build
#        messages.sh windows QVREG.EXE  the Windows build under Wine (WINEPREFIX set); Wine takes
#                                       the user's UI language from the locale
set -uo pipefail
build=$1 tool=$(realpath "$2")
wine=${QVREG_WINE:-wine}
export WINEDEBUG=${WINEDEBUG:--all}

case $build in
  linux) work=$(mktemp -d) ;;
  windows)
    [ -n "${WINEPREFIX:-}" ] || { echo "messages.sh: WINEPREFIX is not set" >&2; exit 2; }
    work=$(mktemp -d "$WINEPREFIX/drive_c/qvreg-messages.XXXXXX")
    ;;
  *) echo "messages.sh: no build '$build'" >&2; exit 2 ;;
esac
cleanup() {
  chattr -R -i "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0 checked=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The path of `folder` under $work as the build names it.
shown() {
  case $build in
    linux) echo "$work/$1" ;;
    windows) echo "C:\\${work#"$WINEPREFIX/drive_c/"}\\$1" | sed 's|/|\\|g' ;;
  esac
}

# Runs the build in `folder` with the arguments of the row (the words of $args) and only the
# locale variables given (NAME=VALUE ...).
run_in() {
  local folder=$1 arguments=()
  shift
  [ -z "$args" ] || read -r -a arguments <<<"$args"
  case $build in
    linux) (cd "$work/$folder" && env -i PATH="$PATH" "$@" "$tool" "${arguments[@]}") ;;
    windows)
      (cd "$work/$folder" && env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG "$@" "$wine" "$tool" \
        "${arguments[@]}" | tr -d '\r')
      ;;
  esac
}

# Whether `text` is `pattern` with each @D@ the row's folder as shown and each @SYS@ any text
# (the system's own, in whatever language the system speaks).
matches() {
  local text=$1 pattern=$2 folder=$3 glob="" part
  pattern=${pattern//@D@/$(shown "$folder")}
  while [[ $pattern == *@SYS@* ]]; do
    part=${pattern%%@SYS@*}
    glob+=$(printf '%q' "$part")'*'
    pattern=${pattern#*@SYS@}
  done
  glob+=$(printf '%q' "$pattern")
  eval "[[ \$text == $glob ]]"
}

# ---- The failures. Each: a name, whether it needs root (chattr), the arguments, the setup in
# $work/<name>, and per build the English and the Chinese line, "-" where the build does not
# fail so.
ini=$'[UV2]\r\nCDB0=UV4\\C51.CDB("Generic")\r\n'
setup() {
  local d=$work/$1
  mkdir "$d"
  case $1 in
    folder) mkdir "$d/TOOLS.INI" ;;
    spellings) printf '%s' "$ini" >"$d/tools.ini" && printf '%s' "$ini" >"$d/Tools.Ini" ;;
    lock) printf '%s' "$ini" >"$d/TOOLS.INI" && mkfifo "$d/.qvreg-TOOLS.INI.lock" ;;
    link_to_folder) mkdir "$d/sub" && ln -s sub "$d/TOOLS.INI" ;;
    link_to_nothing) ln -s gone.ini "$d/TOOLS.INI" ;;
    immutable) printf '%s' "$ini" >"$d/TOOLS.INI" && chattr +i "$d/TOOLS.INI" ;;
    sealed_folder) printf '%s' "$ini" >"$d/TOOLS.INI" && chattr +i "$d" ;;
    no_folder | missing_folder) ;;
    no_tools_ini) mkdir "$d/ide" ;;
  esac
}
rows=(
  "folder|no|"
  "spellings|no|"
  "lock|no|"
  "link_to_folder|no|"
  "link_to_nothing|no|"
  "immutable|root|"
  "sealed_folder|root|"
  "no_folder|no|-C"
  "missing_folder|no|-C nowhere"
  "no_tools_ini|no|-C ide"
)
expected() {  # ROW BUILD LANGUAGE
  case $1:$2:$3 in
    folder:linux:en) echo "error: writing TOOLS.INI failed: '@D@/TOOLS.INI' is not a regular file" ;;
    folder:linux:zh) echo "错误: 写入 TOOLS.INI 失败: '@D@/TOOLS.INI' 不是普通文件" ;;
    folder:windows:en) echo "error: writing TOOLS.INI failed: '@D@\\TOOLS.INI': is a folder, not a file" ;;
    folder:windows:zh) echo "错误: 写入 TOOLS.INI 失败: '@D@\\TOOLS.INI': 是文件夹，不是文件" ;;
    spellings:*:en) echo "error: writing TOOLS.INI failed: the folder '@D@' holds several spellings of 'TOOLS.INI' ('Tools.Ini', 'tools.ini'); keep the one the IDE uses and remove the others" ;;
    spellings:*:zh) echo "错误: 写入 TOOLS.INI 失败: 文件夹 '@D@' 中有 'TOOLS.INI' 的几种大小写写法（'Tools.Ini'、'tools.ini'）；请保留 IDE 使用的那一个，删除其余的" ;;
    lock:linux:en) echo "error: writing TOOLS.INI failed: '@D@/.qvreg-TOOLS.INI.lock' is in the way: it is no lock file of a run of qvreg; remove it and run qvreg again" ;;
    lock:linux:zh) echo "错误: 写入 TOOLS.INI 失败: '@D@/.qvreg-TOOLS.INI.lock' 占用了锁文件的名字，但它不是 qvreg 的锁文件；请删除它，然后重新运行 qvreg" ;;
    link_to_folder:linux:en) echo "error: writing TOOLS.INI failed: '@D@/sub' (where the link '@D@/TOOLS.INI' points) is not a regular file" ;;
    link_to_folder:linux:zh) echo "错误: 写入 TOOLS.INI 失败: '@D@/sub'（链接 '@D@/TOOLS.INI' 所指向的位置） 不是普通文件" ;;
    link_to_folder:windows:en) echo "error: writing TOOLS.INI failed: '@D@\\sub' (where the link '@D@\\TOOLS.INI' points): is a folder, not a file" ;;
    link_to_folder:windows:zh) echo "错误: 写入 TOOLS.INI 失败: '@D@\\sub'（链接 '@D@\\TOOLS.INI' 所指向的位置）: 是文件夹，不是文件" ;;
    link_to_nothing:linux:en) echo "error: writing TOOLS.INI failed: '@D@/gone.ini' (where the link '@D@/TOOLS.INI' points) does not exist" ;;
    link_to_nothing:linux:zh) echo "错误: 写入 TOOLS.INI 失败: '@D@/gone.ini'（链接 '@D@/TOOLS.INI' 所指向的位置） 不存在" ;;
    lock:windows:en) echo "error: writing TOOLS.INI failed: '@D@\\.qvreg-TOOLS.INI.lock' is in the way: it is not a file, no file of a run of qvreg; remove it and run qvreg again" ;;
    lock:windows:zh) echo "错误: 写入 TOOLS.INI 失败: '@D@\\.qvreg-TOOLS.INI.lock' 占了位置: 它是文件以外的东西，不是 qvreg 运行时的文件；请删除它，然后重新运行 qvreg" ;;
    immutable:linux:en) echo "error: writing TOOLS.INI failed: '@D@/TOOLS.INI' may not be written: @SYS@" ;;
    immutable:linux:zh) echo "错误: 写入 TOOLS.INI 失败: 不允许写入 '@D@/TOOLS.INI': @SYS@" ;;
    immutable:windows:en) echo "error: writing TOOLS.INI failed: '@D@\\TOOLS.INI' may not be written: @SYS@" ;;
    immutable:windows:zh) echo "错误: 写入 TOOLS.INI 失败: 不允许写入 '@D@\\TOOLS.INI': @SYS@" ;;
    sealed_folder:*:en) echo "error: writing TOOLS.INI failed: the folder '@D@' may not be written (no lock file can be made there): @SYS@" ;;
    sealed_folder:*:zh) echo "错误: 写入 TOOLS.INI 失败: 不允许写入文件夹 '@D@'（无法在其中创建锁文件）: @SYS@" ;;
    no_folder:*:en) echo "error: the folder cannot be used: '-C' is not followed by a folder; name the IDE's folder after it" ;;
    no_folder:*:zh) echo "错误: 文件夹不可用: '-C' 后面没有文件夹；请在它后面写上 IDE 的文件夹" ;;
    missing_folder:linux:en) echo "error: the folder cannot be used: cannot enter the folder '@D@/nowhere': @SYS@" ;;
    missing_folder:linux:zh) echo "错误: 文件夹不可用: 无法进入文件夹 '@D@/nowhere': @SYS@" ;;
    missing_folder:windows:en) echo "error: the folder cannot be used: cannot enter the folder '@D@\\nowhere': @SYS@" ;;
    missing_folder:windows:zh) echo "错误: 文件夹不可用: 无法进入文件夹 '@D@\\nowhere': @SYS@" ;;
    no_tools_ini:linux:en) echo "error: writing TOOLS.INI failed: no TOOLS.INI in '@D@/ide' (in any letter case); -C names the IDE's folder, the one that holds it" ;;
    no_tools_ini:linux:zh) echo "错误: 写入 TOOLS.INI 失败: '@D@/ide' 中没有 TOOLS.INI（不论大小写）；-C 应指定 IDE 的文件夹，即含有 TOOLS.INI 的那个" ;;
    no_tools_ini:windows:en) echo "error: writing TOOLS.INI failed: no TOOLS.INI in '@D@\\ide' (in any letter case); -C names the IDE's folder, the one that holds it" ;;
    no_tools_ini:windows:zh) echo "错误: 写入 TOOLS.INI 失败: '@D@\\ide' 中没有 TOOLS.INI（不论大小写）；-C 应指定 IDE 的文件夹，即含有 TOOLS.INI 的那个" ;;
    *) echo - ;;
  esac
}
english=(LC_ALL=C.UTF-8)
chinese=(LC_ALL=zh_CN.UTF-8)

for row in "${rows[@]}"; do
  IFS='|' read -r name needs args <<<"$row"
  if [ "$needs" = root ] && [ "$(id -u)" != 0 ]; then
    echo "skipped (needs root for chattr): $name"
    continue
  fi
  setup "$name" || { fail "$name: cannot set it up"; continue; }
  for language in en zh; do
    want=$(expected "$name" "$build" "$language")
    [ "$want" != - ] || continue
    if [ $language = en ]; then vars=("${english[@]}"); else vars=("${chinese[@]}"); fi
    out=$(run_in "$name" "${vars[@]}")
    status=$?
    checked=$((checked + 1))
    [ "$status" = 1 ] || fail "$name ($language): exit $status"
    matches "$out" "$want" "$name" || fail "$name ($language): the line reads
  $out
expected
  ${want//@D@/$(shown "$name")}"
  done
done

# ---- Which variables choose: gettext's rule on Linux, Wine's on Windows. The usage's first
# line tells the language; TOOLS.INI is not looked at.
usage_en="Usage: qvreg [-C FOLDER] [--uninstall | --help | --version]"
usage_zh="用法: qvreg [-C 文件夹] [--uninstall | --help | --version]"
mkdir "$work/help"
mkdir "$work/no-locales"
case $build in
  linux)
    choices=(
      "en|LANG=C.UTF-8"
      "zh|LANG=zh_CN.UTF-8"
      "zh|LC_ALL=zh_CN.UTF-8 LANG=C.UTF-8"
      "en|LC_ALL=C.UTF-8 LANG=zh_CN.UTF-8"
      "zh|LC_MESSAGES=zh_CN.UTF-8 LANG=C.UTF-8"
      "zh|LANGUAGE=zh_CN:en LANG=C.UTF-8"
      "en|LANGUAGE=zh_CN LC_ALL=C"
      "en|LANGUAGE=fr:en:zh LANG=zh_CN.UTF-8"
      "en|LANG=zh_CN.UTF-8 LOCPATH=$work/no-locales"
    )
    ;;
  windows)
    choices=(
      "en|LANG=C.UTF-8"
      "zh|LANG=zh_CN.UTF-8"
      "zh|LC_ALL=zh_TW.UTF-8"
      "zh|LC_MESSAGES=zh_CN.UTF-8 LANG=C.UTF-8"
      "en|LC_ALL=C.UTF-8 LANG=zh_CN.UTF-8"
    )
    ;;
esac
for choice in "${choices[@]}"; do
  language=${choice%%|*}
  read -r -a vars <<<"${choice#*|}"
  out=$(cd "$work/help" && case $build in
    linux) env -i PATH="$PATH" "${vars[@]}" "$tool" --help ;;
    windows) env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG "${vars[@]}" "$wine" "$tool" --help | tr -d '\r' ;;
  esac)
  checked=$((checked + 1))
  first=${out%%$'\n'*}
  if [ $language = en ]; then want=$usage_en; else want=$usage_zh; fi
  [ "$first" = "$want" ] || fail "${choice#*|}: the usage begins '$first', not '$want'"
  # Whole in one language: no Chinese in the English text.
  if [ $language = en ] && printf '%s' "$out" | LC_ALL=C.UTF-8 grep -q -P '[\x{3000}-\x{9FFF}\x{FF00}-\x{FFEF}]'; then
    fail "${choice#*|}: the English usage holds Chinese"
  fi
done
[ -z "$(ls -A "$work/help")" ] || fail "--help left $(ls -A "$work/help")"

echo "$checked lines checked, $failures failed"
[ "$failures" = 0 ]
