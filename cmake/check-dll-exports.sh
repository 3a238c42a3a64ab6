#!/usr/bin/env bash
# Checks a DLL of ours with objdump: it imports system DLLs only and
# exports exactly the names given, so that copying it is the whole
# installation and the host sees its entry point and resources alone.
#   check-dll-exports.sh OBJDUMP DLL NAME...
set -euo pipefail
objdump=$1 dll=$2
shift 2
headers=$("$objdump" -p "$dll")
system='^(kernel32|user32|advapi32|ws2_32|iphlpapi|bcrypt|crypt32|msvcrt|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
while read -r name; do
  if ! echo "$name" | tr 'A-Z' 'a-z' | grep -Eq "$system"; then
    echo "$dll imports $name, which is not a system DLL" >&2
    status=1
  fi
done < <(echo "$headers" | sed -n 's/^\s*DLL Name: //p')
exported=$(echo "$headers" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
wanted=$(printf '%s\n' "$@" | sort)
if [ "$exported" != "$wanted" ]; then
  echo "$dll exports:" $exported "; wanted:" $wanted >&2
  status=1
fi
exit $status
