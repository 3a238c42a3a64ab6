#!/usr/bin/env bash
# Checks a DLL of ours with objdump: it imports system DLLs only, exports
# exactly the names given, and carries a resource directory (its string and
# data resources), so that copying it is the whole installation and the
# host sees its entry point and resources alone.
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
# The data directory's entry: "Entry 2 <address> <size> Resource Directory
# [.rsrc]", an empty one having size 0.
resources=$(echo "$headers" | sed -n 's/^Entry 2 [0-9a-fA-F]* \([0-9a-fA-F]*\) Resource Directory.*/\1/p')
if [ -z "$resources" ] || [ $((16#$resources)) -eq 0 ]; then
  echo "$dll has no resource directory" >&2
  status=1
fi
exit $status
