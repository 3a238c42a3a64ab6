// A UDP server's datagrams that wait while its one record is still being
// served. Part of the session record (frame/shared_state.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/blocks.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace frame {

// The next datagrams, taken in by the session's listener thread, oldest
// first: `count` of them from `first` on in the ring `datagrams` (each
// {int32 length; bytes} of kRecvBufferSize bytes, made and freed by the
// listener thread), with their senders in `peers`. Whoever finds the record
// Closed and a datagram held moves the oldest into the record
// (MoveHeldDatagram): the listener, or the host's thread as it gives the
// record back after the procedure, which then serves it in the same pass.
// All of it, and the record's Closed to DataWaiting, under `lock` (after
// closeLock, before the trace log's lock).
struct HeldDatagrams {
  static constexpr int32_t kCapacity = 8;
  plat::SpinLock lock;
  plat::BlockHandle datagrams[kCapacity];
  plat::SocketAddress peers[kCapacity];
  int32_t first;
  std::atomic<int32_t> count;
};

}  // namespace frame
