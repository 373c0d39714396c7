#!/usr/bin/env bash
# Every message of the table is said by the tool's code: a row that nothing says would stand in
# the README and the manual pages for a failure that cannot happen.
#
#   check_messages_said.sh SOURCE_DIR   exits 1 naming each id that no code of app/, registration/
#                                       or toolsini/ says
set -uo pipefail
root=$1 bad=0
ids=$(sed -n '/^enum class Id {/,/kCount/p' "$root/messages/message_table.h" |
  sed -n 's/^ *\(k[A-Za-z0-9]*\),.*/\1/p' | grep -v -x kCount)
[ -n "$ids" ] || { echo "no ids found in messages/message_table.h"; exit 1; }
for id in $ids; do
  grep -r -q -w "Id::$id" "$root/app" "$root/registration" "$root/toolsini" ||
    { echo "no code says $id"; bad=1; }
done
exit $bad
