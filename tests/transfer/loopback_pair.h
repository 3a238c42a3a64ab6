// A connected pair of loopback sockets for the tests that drive a record's
// socket themselves, without a host.
#pragma once

#include "platform/sockets.h"

namespace standin {

// Opens `*peer` and connects it to a listener of its own on 127.0.0.1; gives
// the accepted end, with `*peer`'s address in `*from`, or kInvalidSocket when
// the connect fails. The listener is closed again either way.
inline plat::SocketHandle AcceptLoopbackPeer(plat::SocketHandle* peer, plat::SocketAddress* from) {
  plat::SocketHandle listener = plat::OpenSocket(plat::SocketType::Stream);
  plat::BindSocket(listener, plat::MakeSocketAddress(0x7F000001, 0));
  plat::ListenSocket(listener, 2);
  plat::SocketAddress local;
  plat::GetLocalAddress(listener, &local);
  *peer = plat::OpenSocket(plat::SocketType::Stream);
  plat::SocketHandle accepted = plat::kInvalidSocket;
  if (plat::ConnectSocket(*peer, local) == 0) accepted = plat::AcceptSocket(listener, from);
  plat::CloseSocket(listener);
  return accepted;
}

}  // namespace standin
