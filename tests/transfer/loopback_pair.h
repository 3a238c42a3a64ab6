// A connected pair of loopback sockets for the tests that drive a record's
// socket themselves, without a host.
#pragma once

#include "platform/sockets.h"
#include "tests/support/loopback_listener.h"

namespace standin {

// Opens `*peer` and connects it to a listener of its own on 127.0.0.1; gives
// the accepted end, with `*peer`'s address in `*from`, or kInvalidSocket when
// the connect fails. The listener is closed again on return.
inline plat::SocketHandle AcceptLoopbackPeer(plat::SocketHandle* peer, plat::SocketAddress* from) {
  const testsupport::LoopbackListener listener(2);
  *peer = plat::OpenSocket(plat::SocketType::Stream);
  if (plat::ConnectSocket(*peer, plat::MakeSocketAddress(0x7F000001, listener.port)) != 0) return plat::kInvalidSocket;
  return listener.Accept(from);
}

}  // namespace standin
