// The system's numbers for the socket calls that every system spells the
// same way (option levels and names, getaddrinfo and its kin, sockaddr_in),
// for the
// portable part: the system part's own header says which headers give them.
#pragma once

#ifdef _WIN32
#include "platform/win32/socket_system.h"
#else
#include "platform/posix/socket_system.h"
#endif

#include "platform/common/socket_layer.h"
#include "platform/sockets.h"

namespace plat::common {

// The system's own value of a socket (platform/common/socket_layer.h keeps
// it as a NativeSocket), as its calls take it.
inline SystemSocketValue SystemSocketOf(const SocketEntry& entry) {
  return static_cast<SystemSocketValue>(entry.socket);
}

// A SocketAddress is laid out as WinSock's sockaddr_in; the system's own
// has the same fields, not always at the same places.
inline sockaddr_in ToSystem(const SocketAddress& address) {
  sockaddr_in system{};
  system.sin_family = AF_INET;
  system.sin_port = address.port;
  system.sin_addr.s_addr = address.address;
  return system;
}

inline SocketAddress FromSystem(const sockaddr_in& address) {
  SocketAddress ours;
  ours.port = address.sin_port;
  ours.address = address.sin_addr.s_addr;
  return ours;
}

}  // namespace plat::common
