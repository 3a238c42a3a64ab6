// The system's part of the resolver: its errors as WinSock numbers, and
// inet_addr's parse.
#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>

#include "platform/posix/internal.h"

namespace plat {

namespace {

struct ResolverMapping {
  int error;
  int32_t code;
};

constexpr ResolverMapping kResolverMappings[] = {
    {EAI_NONAME, kHostNotFound},  {EAI_AGAIN, kTryAgain}, {EAI_FAIL, kNoRecovery},
#ifdef EAI_NODATA
    {EAI_NODATA, kNoData},  // the name exists but has no address
#endif
#ifdef EAI_ADDRFAMILY
    {EAI_ADDRFAMILY, kNoData},  // the name has addresses, none of them IPv4
#endif
    {EAI_MEMORY, kNoBufferSpace},
};

}  // namespace

int32_t common::native::ResolverErrorOf(int error) {
  if (error == EAI_SYSTEM) return posix::WinSockErrorOf(errno, SocketType::Stream);
  for (const ResolverMapping& mapping : kResolverMappings)
    if (mapping.error == error) return mapping.code;
  return kNoRecovery;
}

uint32_t ParseAddress(const char* text) {
  // inet_aton takes the forms inet_addr takes: a, a.b, a.b.c and a.b.c.d,
  // each part decimal, octal (leading 0) or hexadecimal (0x).
  in_addr address{};
  if (text == nullptr || inet_aton(text, &address) == 0) return kAddressNone;
  return address.s_addr;
}

}  // namespace plat
