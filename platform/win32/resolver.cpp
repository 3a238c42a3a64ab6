// The system's part of the resolver: its errors as WinSock numbers, and
// inet_addr's parse.
#include "platform/win32/internal.h"

namespace plat {

// getaddrinfo's errors are WinSock's numbers already.
int32_t common::native::ResolverErrorOf(int error) {
  switch (error) {
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
    case WSANO_DATA:
      return error;
    case WSA_NOT_ENOUGH_MEMORY:
      return kNoBufferSpace;
    case WSAEAFNOSUPPORT:
      return kNoData;
    default:
      return kNoRecovery;
  }
}

uint32_t ParseAddress(const char* text) {
  // inet_addr takes a, a.b, a.b.c and a.b.c.d, each part decimal, octal or
  // hexadecimal; it gives INADDR_NONE for anything else (and for
  // 255.255.255.255, as WinSock's does).
  if (text == nullptr) return kAddressNone;
  return inet_addr(text);
}

}  // namespace plat
