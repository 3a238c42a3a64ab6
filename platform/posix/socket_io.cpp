// Sending and receiving. Every call tries the operation without waiting and,
// on a blocking socket that is not ready, waits in WaitForSocket (where close,
// the time-outs and the blocking hook reach it) and tries again.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/posix/internal.h"

namespace plat {

using posix::AcquireSocket;
using posix::Fail;
using posix::FailWithErrno;
using posix::SocketEntry;
using posix::SocketRef;
using posix::WaitOutcome;

namespace {

struct FlagMapping {
  int32_t winsock;
  int system;
};

// The flags WinSock 1.1 defines for send and receive calls.
constexpr FlagMapping kFlagMappings[] = {
    {1, MSG_OOB},
    {kMessagePeek, MSG_PEEK},
    {4, MSG_DONTROUTE},
};

bool ToSystemFlags(int32_t flags, int* system) {
  *system = 0;
  for (const FlagMapping& mapping : kFlagMappings) {
    if ((flags & mapping.winsock) != 0) {
      *system |= mapping.system;
      flags &= ~mapping.winsock;
    }
  }
  return flags == 0;
}

bool ValidBuffer(const void* buffer, int32_t length) { return length >= 0 && (buffer != nullptr || length == 0); }

int32_t Receive(SocketEntry& entry, void* buffer, int32_t length, int32_t flags, SocketAddress* from) {
  int systemFlags = 0;
  if (!ToSystemFlags(flags, &systemFlags)) return Fail(kOperationNotSupported);
  if (!ValidBuffer(buffer, length)) return Fail(kBadAddress);
  if (entry.listening.load()) return Fail(kNotConnected);
  if (entry.receiveShut.load()) return Fail(kShutDown);
  if (entry.type == SocketType::Datagram && !entry.bound.load()) return Fail(kInvalidArgument);

  const short events = (systemFlags & MSG_OOB) != 0 ? POLLPRI : POLLIN;
  int64_t deadline = posix::kNoDeadline;
  bool waited = false;
  // A datagram socket that has had nothing yet mostly waits for the answer
  // to a datagram it has just sent, which cannot be there before a round
  // trip: its first blocking receive waits before it tries, rather than
  // making a try that finds nothing. From inside the blocking hook no call
  // may wait (Busy), but one may still take what is there: it tries.
  const bool datagram = entry.type == SocketType::Datagram;
  if (datagram && !entry.gotDatagram.load(std::memory_order_relaxed) && !entry.nonBlocking.load()) {
    deadline = posix::DeadlineAfter(entry.receiveTimeoutMs.load());
    waited = true;
    WaitOutcome outcome = posix::WaitForSocket(entry, events, deadline);
    if (outcome != WaitOutcome::Ready && outcome != WaitOutcome::Busy) return posix::FailWait(outcome, kTimedOut);
  }
  for (;;) {
    if (entry.closed.load()) return Fail(kNotSocket);
    sockaddr_in address{};
    iovec part{buffer, static_cast<size_t>(length)};
    msghdr message{};
    message.msg_name = from != nullptr ? &address : nullptr;
    message.msg_namelen = from != nullptr ? sizeof address : 0;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t received = recvmsg(entry.fd, &message, systemFlags | MSG_DONTWAIT);
    if (received >= 0) {
      if (datagram) entry.gotDatagram.store(true, std::memory_order_relaxed);
      if (from != nullptr && message.msg_namelen >= sizeof address) *from = posix::FromSystem(address);
      // WinSock fills the buffer with the start of a datagram too long for it
      // and fails the call; the system cuts it silently.
      if (datagram && (message.msg_flags & MSG_TRUNC) != 0) return Fail(kMessageSize);
      return static_cast<int32_t>(received);
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return FailWithErrno(entry);
    if (entry.nonBlocking.load()) return Fail(kWouldBlock);
    if (!waited) {
      deadline = posix::DeadlineAfter(entry.receiveTimeoutMs.load());
      waited = true;
    }
    WaitOutcome outcome = posix::WaitForSocket(entry, events, deadline);
    if (outcome != WaitOutcome::Ready) return posix::FailWait(outcome, kTimedOut);
  }
}

int32_t Send(SocketEntry& entry, const void* data, int32_t length, int32_t flags, const SocketAddress* to) {
  int systemFlags = 0;
  if (!ToSystemFlags(flags, &systemFlags) || (systemFlags & MSG_PEEK) != 0) return Fail(kOperationNotSupported);
  if (!ValidBuffer(data, length)) return Fail(kBadAddress);
  if (entry.listening.load()) return Fail(kNotConnected);
  if (entry.sendShut.load()) return Fail(kShutDown);
  if (to != nullptr && to->family != AF_INET) return Fail(kAddressFamilyNotSupported);
  // Sends never raise SIGPIPE; a peer that is gone is an error of the call.
  systemFlags |= MSG_DONTWAIT | MSG_NOSIGNAL;
  const bool datagram = entry.type == SocketType::Datagram;
  sockaddr_in address{};
  if (to != nullptr) address = posix::ToSystem(*to);

  // A blocking stream send returns only when every byte is with the system,
  // as WinSock's does; the send time-out counts from the last progress, so a
  // slow reader that keeps reading never fails a long send.
  const auto* bytes = static_cast<const unsigned char*>(data);
  int32_t sent = 0;
  int64_t deadline = posix::kNoDeadline;
  bool waiting = false;
  do {
    if (entry.closed.load()) return Fail(kNotSocket);
    ssize_t result = to != nullptr ? sendto(entry.fd, bytes + sent, length - sent, systemFlags,
                                            reinterpret_cast<sockaddr*>(&address), sizeof address)
                                   : send(entry.fd, bytes + sent, length - sent, systemFlags);
    if (result >= 0) {
      if (datagram) {
        entry.bound.store(true);  // a send binds an unbound datagram socket
        return static_cast<int32_t>(result);
      }
      sent += static_cast<int32_t>(result);
      waiting = false;
      if (entry.nonBlocking.load()) return sent;
      continue;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error == EDESTADDRREQ && datagram) return Fail(kNotConnected);
    if (error != EAGAIN && error != EWOULDBLOCK) return FailWithErrno(entry);
    if (entry.nonBlocking.load()) return sent > 0 ? sent : Fail(kWouldBlock);
    if (!waiting) {
      deadline = posix::DeadlineAfter(entry.sendTimeoutMs.load());
      waiting = true;
    }
    WaitOutcome outcome = posix::WaitForSocket(entry, POLLOUT, deadline);
    if (outcome != WaitOutcome::Ready) return posix::FailWait(outcome, kTimedOut);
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
    const ssize_t result = send(entry.fd, bytes + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (result >= 0) {
      sent += static_cast<int32_t>(result);
      continue;
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) return sent > 0 ? sent : FailWithErrno(entry);
    break;
  }
  return sent > 0 || length == 0 ? sent : Fail(kWouldBlock);
}

}  // namespace

int32_t SendSocket(SocketHandle socket, const void* data, int32_t length, int32_t flags) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : Send(*entry, data, length, flags, nullptr);
}

int32_t SendSocketNow(SocketHandle socket, const void* data, int32_t length) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : SendWithoutWaiting(*entry, data, length);
}

int32_t RecvSocket(SocketHandle socket, void* buffer, int32_t length, int32_t flags) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : Receive(*entry, buffer, length, flags, nullptr);
}

int32_t SendToSocket(SocketHandle socket, const void* data, int32_t length, int32_t flags,
                     const SocketAddress& remote) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  // A connected stream has its peer; WinSock ignores the address.
  const SocketAddress* to = entry->type == SocketType::Datagram ? &remote : nullptr;
  return Send(*entry, data, length, flags, to);
}

int32_t RecvFromSocket(SocketHandle socket, void* buffer, int32_t length, int32_t flags, SocketAddress* from) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : Receive(*entry, buffer, length, flags, from);
}

}  // namespace plat
