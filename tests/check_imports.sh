#!/usr/bin/env bash
# The Windows executable needs no DLL beyond Windows' own: no C++ runtime or thread library.
set -euo pipefail
objdump=$1 exe=$2
dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$exe imports: $(echo $dlls)"
bad=$(echo "$dlls" | grep -v -i -x -E 'kernel32\.dll|ntdll\.dll|msvcrt\.dll|user32\.dll|advapi32\.dll|version\.dll' || true)
[ -z "$bad" ] || { echo "not part of Windows: $bad"; exit 1; }
