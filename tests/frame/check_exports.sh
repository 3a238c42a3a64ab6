#!/usr/bin/env bash
# Each library exports its entry point and its resource table, nothing else.
# usage: check_exports.sh library entry
# (ASan adds an __odr_asan marker beside every exported global.)
set -euo pipefail
library=$1
entry=$2
exported=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -v '^__odr_asan' | sort | tr '\n' ' ')
expected=$(printf '%s\n' "$entry" LibraryResources | sort | tr '\n' ' ')
if [ "$exported" != "$expected" ]; then
  echo "$library exports: $exported"
  echo "expected:  $expected"
  exit 1
fi
