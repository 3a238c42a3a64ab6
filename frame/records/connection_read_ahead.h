// The read commands' state of a connection: the bytes they took from the
// socket ahead of host code, and the time-out they last set. Part of the
// connection record (frame/shared_state.h).
#pragma once

#include <cstdint>

#include "platform/sockets.h"

namespace frame {

struct ReadAhead {
  // The receive time-out last set on the socket by a read command (the
  // host's thread only), so a loop of reads sets it once.
  int32_t appliedTimeoutMs;
  // Bytes the read commands took ahead of host code, so a line or a list
  // cell costs no socket call of its own: every read of the connection's
  // bytes (the read commands, PeekConnection, TCP.Status) takes them from
  // here first, so host code sees each byte once and in order. Changed only
  // under the connection's lock, by the read commands on the host's thread
  // and by CloseConnection (that thread, or a listener thread under
  // closeLock); TCP.Status reads them on the host's thread under closeLock.
  // They belong to `socket` only: a record closed, reused or accepted anew
  // has another socket (handles are never reused), and they are dropped
  // unread. `bytes` (fixed memory, made by the first read that needs it) is
  // freed by CloseConnection.
  uint8_t* bytes;
  int32_t start, end;
  plat::SocketHandle socket;
};

}  // namespace frame
