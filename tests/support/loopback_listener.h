// A listener on 127.0.0.1, on a port the system picked, for the peers the
// tests (and the benchmarks) drive with platform sockets; closed when it
// goes.
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace testsupport {

struct LoopbackListener {
  plat::SocketHandle socket = plat::kInvalidSocket;
  uint16_t port = 0;
  bool listening = false;  // bound and listening

  explicit LoopbackListener(int32_t backlog = 4) : socket(plat::OpenSocket(plat::SocketType::Stream)) {
    listening = plat::BindSocket(socket, plat::MakeSocketAddress(0x7F000001, 0)) == 0 &&
                plat::ListenSocket(socket, backlog) == 0;
    plat::SocketAddress local;
    plat::GetLocalAddress(socket, &local);
    port = plat::PortOf(local);
  }
  ~LoopbackListener() { plat::CloseSocket(socket); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The next connection (waiting for one), its peer's address in `*from`
  // when given; kInvalidSocket when the accept fails.
  plat::SocketHandle Accept(plat::SocketAddress* from = nullptr) const { return plat::AcceptSocket(socket, from); }
};

}  // namespace testsupport
