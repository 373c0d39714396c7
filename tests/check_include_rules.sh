#!/usr/bin/env bash
# Holds the source tree to its layers: the messages (pure, in both languages) stand below all and
# include nothing but the standard library and each other; the pure store includes nothing of the
# system and nothing above it but the messages; the seam is platform-neutral; neither file edge includes the other; the configuration
# file's code includes nothing of the passes or the process, the passes nothing of the process,
# and nothing outside an edge (but the tests) includes that edge.
#
#   check_include_rules.sh SOURCE_DIR          checks the tree; exits 1 naming each violation
#   check_include_rules.sh --planted SOURCE_DIR  checks that a copy with one violation planted at a
#                                              time fails, for each kind of violation
set -uo pipefail

# The C++ standard library's headers, and the compiler's SSE2 intrinsics, which are no system's.
standard='^(algorithm|any|array|atomic|bitset|cassert|cctype|cerrno|cfloat|charconv|chrono|climits|cmath|cstddef|cstdint|cstdio|cstdlib|cstring|ctime|cwchar|cwctype|deque|exception|functional|initializer_list|iomanip|ios|iosfwd|iostream|istream|iterator|limits|list|map|memory|mutex|new|numeric|optional|ostream|queue|set|sstream|stack|stdexcept|string|string_view|system_error|thread|tuple|type_traits|unordered_map|unordered_set|utility|variant|vector|emmintrin\.h)$'

# check ROOT: prints each violation, exits 1 when there is one.
check() {
  local root=$1 bad=0 file rel layer include target
  while IFS= read -r file; do
    rel=${file#"$root"/}
    case $rel in
      messages/*) layer=messages ;;
      toolsini/store/*) layer=store ;;
      toolsini/linux/*) layer=linux ;;
      toolsini/win32/*) layer=win32 ;;
      toolsini/*) layer=seam ;;
      registration/*) layer=registration ;;
      app/*) layer=app ;;
      *) continue ;;
    esac
    while IFS= read -r include; do
      target=${include#*[\"<]}
      target=${target%%[\">]*}
      local why=""
      if [[ $include == *'<'* ]]; then
        # A header of the system or a library.
        case $layer in
          messages | store | seam | registration)
            [[ $target =~ $standard ]] || why="$layer includes the system header <$target>" ;;
        esac
      else
        case $layer:$target in
          messages:messages/*) ;;
          messages:*) why="the messages include $target, which stands above them" ;;
          *:messages/*) ;;
          store:toolsini/store/*) ;;
          store:*) why="the store includes $target, which stands above it" ;;
          seam:toolsini/linux/* | seam:toolsini/win32/*) why="the seam includes the edge's $target" ;;
          linux:toolsini/win32/*) why="the Linux edge includes the Win32 edge's $target" ;;
          win32:toolsini/linux/*) why="the Win32 edge includes the Linux edge's $target" ;;
          registration:toolsini/linux/* | registration:toolsini/win32/* | app:toolsini/linux/* | \
            app:toolsini/win32/*)
            why="$layer includes the file edge's $target; it goes through the seam" ;;
        esac
        case $layer:$target in
          store:registration/* | seam:registration/* | linux:registration/* | win32:registration/* | \
            store:app/* | seam:app/* | linux:app/* | win32:app/* | registration:app/*)
            why="$layer includes $target, which stands above it" ;;
        esac
      fi
      if [ -n "$why" ]; then
        echo "$rel: $why"
        bad=1
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\([<"][^">]*[">]\).*/\1/p' "$file")
  done < <(find "$root/messages" "$root/toolsini" "$root/registration" "$root/app" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) | sort)
  return $bad
}

if [ "${1:-}" != --planted ]; then
  check "$1"
  exit
fi

# Each row: a file to plant into, and the line planted at its top.
source_dir=$2
plants=(
  'messages/messages.cpp|#include "toolsini/store/text.h"'
  'messages/language.cpp|#include <locale.h>'
  'toolsini/store/profile_text.cpp|#include "toolsini/linux/file_edge-linux.cpp"'
  'toolsini/store/key_index.cpp|#include "toolsini/win32/file_edge-win32.h"'
  'toolsini/store/text.h|#include <windows.h>'
  'toolsini/store/line_scan.cpp|#include <unistd.h>'
  'toolsini/store/value_read.cpp|#include "toolsini/profile_session.h"'
  'toolsini/tools_ini.cpp|#include "toolsini/linux/lock_file-linux.h"'
  'toolsini/store_session.cpp|#include <sys/stat.h>'
  'toolsini/linux/file_edge-linux.cpp|#include "toolsini/win32/file_edge-win32.h"'
  'toolsini/win32/file_edge-win32.cpp|#include "toolsini/linux/file_snapshot-linux.h"'
  'toolsini/tools_ini.cpp|#include "registration/registration.h"'
  'registration/registration.cpp|#include "app/run.h"'
  'app/run.cpp|#include "toolsini/linux/file_edge-linux.h"'
)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
missed=0
for plant in "${plants[@]}"; do
  file=${plant%%|*}
  line=${plant#*|}
  rm -rf "$scratch/tree" && mkdir "$scratch/tree"
  cp -r "$source_dir/messages" "$source_dir/toolsini" "$source_dir/registration" "$source_dir/app" "$scratch/tree/"
  [ -f "$scratch/tree/$file" ] || { echo "no $file to plant into"; missed=1; continue; }
  { echo "$line"; cat "$source_dir/$file"; } >"$scratch/tree/$file"
  if check "$scratch/tree" >/dev/null; then
    echo "not caught: $line in $file"
    missed=1
  fi
done
# The tree as it is must pass, or the plants prove nothing.
check "$source_dir" >/dev/null || { echo "the tree itself breaks the rules"; missed=1; }
exit $missed
