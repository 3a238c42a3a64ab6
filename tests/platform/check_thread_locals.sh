#!/usr/bin/env bash
# Checks with nm that the Windows platform layer keeps nothing in the
# compiler's emulated thread-local storage (MinGW's __emutls_v.* variables)
# and registers no destructor to run as a thread ends (__cxa_thread_atexit).
# Such storage and destructors belong to the copy of the layer in one DLL
# and run from it at every thread's end, though the DLL may be unloaded by
# then; what a thread keeps in the layer is its record behind the
# process's TLS slot (win32/process_state.cpp).
#   check_thread_locals.sh NM LIBRARY
set -euo pipefail
nm=$1 library=$2
symbols=$("$nm" "$library")
status=0
emulated=$(echo "$symbols" | sed -n 's/^[0-9a-fA-F]* [bBdD] _*emutls_v\.//p' | sort -u)
if [ -n "$emulated" ]; then
  echo "$library keeps emulated thread-locals:" $emulated >&2
  status=1
fi
if echo "$symbols" | grep -Eq ' U _*cxa_thread_atexit$'; then
  echo "$library registers thread-exit destructors (__cxa_thread_atexit)" >&2
  status=1
fi
exit $status
