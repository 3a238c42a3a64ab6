// Sending and receiving. Every call tries the operation (the socket is
// non-blocking for good) and, on a blocking socket that is not ready, waits
// in WaitForSocket (where close, the time-outs and the blocking hook reach
// it) and tries again. A try that would block is also what re-arms the
// socket's FD_WRITE event.
#include "platform/win32/internal.h"

namespace plat {

using win32::AcquireSocket;
using win32::Fail;
using win32::SocketEntry;
using win32::SocketRef;
using win32::WaitOutcome;

namespace {

// The flags of WinSock 1.1 are the system's own.
constexpr int32_t kKnownFlags = MSG_OOB | MSG_PEEK | MSG_DONTROUTE;

bool ValidBuffer(const void* buffer, int32_t length) { return length >= 0 && (buffer != nullptr || length == 0); }

// The error of a failed call, unless the socket was closed under it: then
// the table's flag says kNotSocket, whatever the system made of the abort
// (995, 10022, 10038 ...).
int32_t FailCall(const SocketEntry& entry, int error) {
  if (entry.closed.load()) return Fail(kNotSocket);
  // A port-unreachable answer to a connected datagram socket is a reset on
  // Windows; an emulation of it may report it as a refusal.
  if (error == WSAECONNREFUSED && entry.type == SocketType::Datagram) return Fail(kConnectionReset);
  return Fail(error == 0 ? kNetworkDown : error);
}

int32_t Receive(SocketEntry& entry, void* buffer, int32_t length, int32_t flags, SocketAddress* from) {
  if ((flags & ~kKnownFlags) != 0) return Fail(kOperationNotSupported);
  if (!ValidBuffer(buffer, length)) return Fail(kBadAddress);
  if (entry.listening.load()) return Fail(kNotConnected);
  if (entry.receiveShut.load()) return Fail(kShutDown);
  if (entry.type == SocketType::Datagram && !entry.bound.load()) return Fail(kInvalidArgument);

  int64_t deadline = win32::kNoDeadline;
  bool waited = false;
  for (;;) {
    if (entry.closed.load()) return Fail(kNotSocket);
    sockaddr_in address{};
    int addressLength = sizeof address;
    const int received =
        from != nullptr ? recvfrom(entry.socket, static_cast<char*>(buffer), length, flags,
                                   reinterpret_cast<sockaddr*>(&address), &addressLength)
                        : recv(entry.socket, static_cast<char*>(buffer), length, flags);
    if (received != SOCKET_ERROR) {
      if (from != nullptr) {
        from->family = AF_INET;
        from->port = address.sin_port;
        from->address = address.sin_addr.s_addr;
      }
      return received;
    }
    const int error = WSAGetLastError();
    if (error == WSAEMSGSIZE && from != nullptr) {
      // WinSock filled the buffer with the start of the datagram.
      from->port = address.sin_port;
      from->address = address.sin_addr.s_addr;
    }
    if (error != WSAEWOULDBLOCK) return FailCall(entry, error);
    if (entry.nonBlocking.load()) return Fail(kWouldBlock);
    if (!waited) {
      deadline = win32::DeadlineAfter(entry.receiveTimeoutMs.load());
      waited = true;
    }
    WaitOutcome outcome = win32::WaitForSocket(entry, deadline);
    if (outcome != WaitOutcome::Ready) return win32::FailWait(outcome, kTimedOut);
  }
}

int32_t Send(SocketEntry& entry, const void* data, int32_t length, int32_t flags, const SocketAddress* to) {
  if ((flags & ~kKnownFlags) != 0 || (flags & MSG_PEEK) != 0) return Fail(kOperationNotSupported);
  if (!ValidBuffer(data, length)) return Fail(kBadAddress);
  if (entry.listening.load()) return Fail(kNotConnected);
  if (entry.sendShut.load()) return Fail(kShutDown);
  if (to != nullptr && to->family != AF_INET) return Fail(kAddressFamilyNotSupported);
  const bool datagram = entry.type == SocketType::Datagram;
  sockaddr_in address{};
  if (to != nullptr) {
    address.sin_family = AF_INET;
    address.sin_port = to->port;
    address.sin_addr.s_addr = to->address;
  }

  // A blocking stream send returns only when every byte is with the system;
  // the send time-out counts from the last progress.
  const char* bytes = static_cast<const char*>(data);
  int32_t sent = 0;
  int64_t deadline = win32::kNoDeadline;
  bool waiting = false;
  do {
    if (entry.closed.load()) return Fail(kNotSocket);
    const int result = to != nullptr ? sendto(entry.socket, bytes + sent, length - sent, flags,
                                              reinterpret_cast<sockaddr*>(&address), sizeof address)
                                     : send(entry.socket, bytes + sent, length - sent, flags);
    if (result != SOCKET_ERROR) {
      if (datagram) {
        entry.bound.store(true);  // a send binds an unbound datagram socket
        return result;
      }
      sent += result;
      waiting = false;
      if (entry.nonBlocking.load()) return sent;
      continue;
    }
    const int error = WSAGetLastError();
    if (error == WSAEDESTADDRREQ && datagram) return Fail(kNotConnected);
    if (error != WSAEWOULDBLOCK) return FailCall(entry, error);
    if (entry.nonBlocking.load()) return sent > 0 ? sent : Fail(kWouldBlock);
    if (!waiting) {
      deadline = win32::DeadlineAfter(entry.sendTimeoutMs.load());
      waiting = true;
    }
    WaitOutcome outcome = win32::WaitForSocket(entry, deadline);
    if (outcome != WaitOutcome::Ready) return win32::FailWait(outcome, kTimedOut);
  } while (sent < length);
  return sent;
}

// The non-waiting stream send: sends until done or until the system's
// buffer is full. The socket is non-blocking underneath in every mode, so
// no call here can wait.
int32_t SendWithoutWaiting(SocketEntry& entry, const void* data, int32_t length) {
  if (!ValidBuffer(data, length)) return Fail(kBadAddress);
  if (entry.type != SocketType::Stream || entry.listening.load()) return Fail(kNotConnected);
  if (entry.sendShut.load()) return Fail(kShutDown);
  const char* bytes = static_cast<const char*>(data);
  int32_t sent = 0;
  while (sent < length) {
    if (entry.closed.load()) return Fail(kNotSocket);
    const int result = send(entry.socket, bytes + sent, length - sent, 0);
    if (result != SOCKET_ERROR) {
      sent += result;
      continue;
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return sent > 0 ? sent : FailCall(entry, error);
    break;
  }
  return sent > 0 || length == 0 ? sent : Fail(kWouldBlock);
}

}  // namespace

int32_t SendSocketNow(SocketHandle socket, const void* data, int32_t length) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : SendWithoutWaiting(*entry, data, length);
}

int32_t SendSocket(SocketHandle socket, const void* data, int32_t length, int32_t flags) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : Send(*entry, data, length, flags, nullptr);
}

int32_t RecvSocket(SocketHandle socket, void* buffer, int32_t length, int32_t flags) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : Receive(*entry, buffer, length, flags, nullptr);
}

int32_t SendToSocket(SocketHandle socket, const void* data, int32_t length, int32_t flags,
                     const SocketAddress& remote) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  const SocketAddress* to = entry->type == SocketType::Datagram ? &remote : nullptr;
  return Send(*entry, data, length, flags, to);
}

int32_t RecvFromSocket(SocketHandle socket, void* buffer, int32_t length, int32_t flags, SocketAddress* from) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  return entry == nullptr ? kSocketError : Receive(*entry, buffer, length, flags, from);
}

}  // namespace plat
