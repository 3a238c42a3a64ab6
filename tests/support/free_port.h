// A loopback port for a server under test to listen on.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace testsupport {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host order

// A port of 127.0.0.1 that nothing holds now: bound with port 0, read back
// and let go, so the system picked one that is free.
inline uint16_t FreePort(plat::SocketType type = plat::SocketType::Stream) {
  plat::SocketHandle probe = plat::OpenSocket(type);
  plat::BindSocket(probe, plat::MakeSocketAddress(kLoopback, 0));
  plat::SocketAddress local;
  plat::GetLocalAddress(probe, &local);
  plat::CloseSocket(probe);
  return plat::PortOf(local);
}

}  // namespace testsupport
