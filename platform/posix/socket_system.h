// The system headers that give the socket layer's portable part
// (platform/common/) the system's numbers for option levels and names and
// the resolver calls.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat::common {
// What the system's socket calls take.
using SystemSocketValue = int;
// getsockname names every socket, an unbound one with port 0: a failure
// is the socket's fault.
inline constexpr bool kUnboundHasNoName = false;
}  // namespace plat::common
