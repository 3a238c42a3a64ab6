#!/usr/bin/env bash
# Checks with nm that Windows code of ours (the platform layer, the
# libraries' objects) keeps nothing in the compiler's emulated thread-local
# storage (MinGW's __emutls_v.* variables) and registers no destructor to
# run as a thread ends (__cxa_thread_atexit).
# Such storage and destructors belong to the copy of the layer in one DLL
# and run from it at every thread's end, though the DLL may be unloaded by
# then; what a thread keeps in the layer is its record behind the
# process's TLS slot (win32/process_state.cpp).
#   check_thread_locals.sh NM FILE...   (archives or object files)
set -euo pipefail
nm=$1
shift
if [ $# -eq 1 ]; then what=$1; else what="the $# files checked"; fi
symbols=$("$nm" "$@")
status=0
emulated=$(echo "$symbols" | sed -n 's/^[0-9a-fA-F]* [bBdD] _*emutls_v\.//p' | sort -u)
if [ -n "$emulated" ]; then
  echo "$what: emulated thread-locals:" $emulated >&2
  status=1
fi
if echo "$symbols" | grep -Eq ' U _*cxa_thread_atexit$'; then
  echo "$what: thread-exit destructors registered (__cxa_thread_atexit)" >&2
  status=1
fi
exit $status
