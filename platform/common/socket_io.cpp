// Sending and receiving. Every call tries the operation without waiting and,
// on a blocking socket that is not ready, waits in WaitForSocket (where close,
// the time-outs and the blocking hook reach it) and tries again.
#include "platform/common/socket_layer.h"

namespace plat {

using common::AcquireSocket;
using common::Fail;
using common::SocketEntry;
using common::SocketRef;
using common::WaitOutcome;

namespace {

// The flags WinSock 1.1 defines for send and receive calls.
constexpr int32_t kOutOfBand = 1;
constexpr int32_t kDontRoute = 4;
constexpr int32_t kKnownFlags = kOutOfBand | kMessagePeek | kDontRoute;

bool ValidBuffer(const void* buffer, int32_t length) { return length >= 0 && (buffer != nullptr || length == 0); }

int32_t Receive(SocketEntry& entry, void* buffer, int32_t length, int32_t flags, SocketAddress* from) {
  if ((flags & ~kKnownFlags) != 0) return Fail(kOperationNotSupported);
  if (!ValidBuffer(buffer, length)) return Fail(kBadAddress);
  if (entry.listening.load()) return Fail(kNotConnected);
  if (entry.receiveShut.load()) return Fail(kShutDown);
  if (entry.type == SocketType::Datagram && !entry.bound.load()) return Fail(kInvalidArgument);

  const common::Interest interest = (flags & kOutOfBand) != 0 ? common::Interest::Urgent : common::Interest::Read;
  const bool datagram = entry.type == SocketType::Datagram;
  int64_t deadline = common::kNoDeadline;
  bool waited = false;
  // From inside the blocking hook no call may wait (Busy), but one may
  // still take what is there: it tries.
  if (!entry.nonBlocking.load() && common::native::WaitsBeforeFirstReceive(entry)) {
    deadline = common::DeadlineAfter(entry.receiveTimeoutMs.load());
    waited = true;
    WaitOutcome outcome = common::WaitForSocket(entry, interest, common::WaitPurpose::Retry, deadline);
    if (outcome != WaitOutcome::Ready && outcome != WaitOutcome::Busy) return common::FailWait(outcome, kTimedOut);
  }
  for (;;) {
    if (entry.closed.load()) return Fail(kNotSocket);
    int32_t error = 0;
    const int32_t received = common::native::TryReceive(entry, buffer, length, flags, from, &error);
    if (datagram && (received >= 0 || error == kMessageSize)) entry.gotDatagram.store(true, std::memory_order_relaxed);
    if (received >= 0) return received;
    if (error != kWouldBlock) return Fail(common::ErrorOfCall(entry, error));
    if (entry.nonBlocking.load()) return Fail(kWouldBlock);
    if (!waited) {
      deadline = common::DeadlineAfter(entry.receiveTimeoutMs.load());
      waited = true;
    }
    WaitOutcome outcome = common::WaitForSocket(entry, interest, common::WaitPurpose::Retry, deadline);
    if (outcome != WaitOutcome::Ready) return common::FailWait(outcome, kTimedOut);
  }
}

int32_t Send(SocketEntry& entry, const void* data, int32_t length, int32_t flags, const SocketAddress* to) {
  if ((flags & ~kKnownFlags) != 0 || (flags & kMessagePeek) != 0) return Fail(kOperationNotSupported);
  if (!ValidBuffer(data, length)) return Fail(kBadAddress);
  if (entry.listening.load()) return Fail(kNotConnected);
  if (entry.sendShut.load()) return Fail(kShutDown);
  if (to != nullptr && to->family != common::kInternetFamily) return Fail(kAddressFamilyNotSupported);
  const bool datagram = entry.type == SocketType::Datagram;

  // A blocking stream send returns only when every byte is with the system,
  // as WinSock's does; the send time-out counts from the last progress, so a
  // slow reader that keeps reading never fails a long send.
  const auto* bytes = static_cast<const unsigned char*>(data);
  int32_t sent = 0;
  int64_t deadline = common::kNoDeadline;
  bool waiting = false;
  do {
    if (entry.closed.load()) return Fail(kNotSocket);
    int32_t error = 0;
    const int32_t result = common::native::TrySend(entry, bytes + sent, length - sent, flags, to, &error);
    if (result >= 0) {
      if (datagram) {
        entry.bound.store(true);  // a send binds an unbound datagram socket
        return result;
      }
      sent += result;
      waiting = false;
      if (entry.nonBlocking.load()) return sent;
      continue;
    }
    if (error == kDestinationRequired && datagram) return Fail(kNotConnected);
    if (error != kWouldBlock) return Fail(common::ErrorOfCall(entry, error));
    if (entry.nonBlocking.load()) return sent > 0 ? sent : Fail(kWouldBlock);
    if (!waiting) {
      deadline = common::DeadlineAfter(entry.sendTimeoutMs.load());
      waiting = true;
    }
    WaitOutcome outcome = common::WaitForSocket(entry, common::Interest::Write, common::WaitPurpose::Retry, deadline);
    if (outcome != WaitOutcome::Ready) return common::FailWait(outcome, kTimedOut);
  } while (sent < length);
  return sent;
}

// The non-waiting stream send: sends until done or until the system's
// buffer is full.
int32_t SendWithoutWaiting(SocketEntry& entry, const void* data, int32_t length) {
  if (!ValidBuffer(data, length)) return Fail(kBadAddress);
  if (entry.type != SocketType::Stream || entry.listening.load()) return Fail(kNotConnected);
  if (entry.sendShut.load()) return Fail(kShutDown);
  const auto* bytes = static_cast<const unsigned char*>(data);
  int32_t sent = 0;
  while (sent < length) {
    if (entry.closed.load()) return Fail(kNotSocket);
    int32_t error = 0;
    const int32_t result = common::native::TrySend(entry, bytes + sent, length - sent, 0, nullptr, &error);
    if (result >= 0) {
      sent += result;
      continue;
    }
    if (error != kWouldBlock) return sent > 0 ? sent : Fail(common::ErrorOfCall(entry, error));
    break;
  }
  return sent > 0 || length == 0 ? sent : Fail(kWouldBlock);
}

}  // namespace

int32_t SendSocket(SocketHandle socket, const void* data, int32_t length, int32_t flags) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : Send(*entry, data, length, flags, nullptr);
}

int32_t SendSocketNow(SocketHandle socket, const void* data, int32_t length) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : SendWithoutWaiting(*entry, data, length);
}

int32_t RecvSocket(SocketHandle socket, void* buffer, int32_t length, int32_t flags) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : Receive(*entry, buffer, length, flags, nullptr);
}

int32_t SendToSocket(SocketHandle socket, const void* data, int32_t length, int32_t flags,
                     const SocketAddress& remote) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  // A connected stream has its peer; WinSock ignores the address.
  const SocketAddress* to = entry->type == SocketType::Datagram ? &remote : nullptr;
  return Send(*entry, data, length, flags, to);
}

int32_t RecvFromSocket(SocketHandle socket, void* buffer, int32_t length, int32_t flags, SocketAddress* from) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : Receive(*entry, buffer, length, flags, from);
}

}  // namespace plat
