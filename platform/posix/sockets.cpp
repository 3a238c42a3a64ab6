// Opening, naming, connecting and closing sockets, and the layer's start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix/internal.h"
#include "platform/socket_wait.h"

namespace plat {

using posix::AcquireSocket;
using posix::Fail;
using posix::FailWithErrno;
using posix::SetDescriptorNonBlocking;
using posix::SocketRef;
using posix::WaitOutcome;

namespace posix {

sockaddr_in ToSystem(const SocketAddress& address) {
  sockaddr_in system{};
  system.sin_family = AF_INET;
  system.sin_port = address.port;
  system.sin_addr.s_addr = address.address;
  return system;
}

SocketAddress FromSystem(const sockaddr_in& address) {
  SocketAddress ours;
  ours.port = address.sin_port;
  ours.address = address.sin_addr.s_addr;
  return ours;
}

bool SetDescriptorNonBlocking(int fd, bool nonBlocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace posix

namespace {

// WinSock gives up a connect after the first SYN and two retransmissions
// (3 + 6 + 12 s); the system would wait about two minutes.
constexpr uint32_t kConnectTimeoutMs = 21000;

// Errors the system reports from accept for a client that went away (or a
// network that failed under it) before it was accepted. They concern that
// client only, so the accept goes on to the next one rather than ending a
// listener.
constexpr int kTransientAcceptErrors[] = {ECONNABORTED, EPROTO,    ENETDOWN, ENOPROTOOPT, EHOSTDOWN,
                                          ENONET,       EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH};

bool IsTransientAcceptError(int error) {
  for (int transient : kTransientAcceptErrors)
    if (error == transient) return true;
  return false;
}

// StartSockets calls not yet matched by StopSockets.
std::atomic<int32_t> startCount{0};

bool ValidFamily(const SocketAddress& address) { return address.family == AF_INET; }

}  // namespace

SocketAddress MakeSocketAddress(uint32_t addressHostOrder, uint16_t portHostOrder) {
  SocketAddress address;
  address.address = htonl(addressHostOrder);
  address.port = htons(portHostOrder);
  return address;
}

uint16_t PortOf(const SocketAddress& address) { return ntohs(address.port); }

int32_t StartSockets(uint16_t requestedVersion, uint16_t* grantedVersion) {
  if (posix::SocketStartFaultDue()) return kSystemNotReady;
  constexpr uint16_t kGranted = 0x0101;
  const unsigned major = requestedVersion & 0xFF;
  const unsigned minor = requestedVersion >> 8;
  if (grantedVersion != nullptr) *grantedVersion = kGranted;
  if (major < 1 || (major == 1 && minor < 1)) return kVersionNotSupported;
  startCount.fetch_add(1);
  return 0;
}

int32_t StopSockets() {
  if (posix::DecrementIfPositive(startCount) <= 0) {
    SetLastSocketError(kNotInitialised);
    return kNotInitialised;
  }
  return 0;
}

SocketHandle OpenSocket(SocketType type) {
  if (posix::SocketFaultDue()) return kInvalidSocket;
  int systemType = 0;
  if (type == SocketType::Stream) {
    systemType = SOCK_STREAM;
  } else if (type == SocketType::Datagram) {
    systemType = SOCK_DGRAM;
  } else {
    Fail(kSocketTypeNotSupported);
    return kInvalidSocket;
  }
  int fd = socket(AF_INET, systemType | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Fail(posix::WinSockErrorOf(errno, type));
    return kInvalidSocket;
  }
  if (type == SocketType::Stream) {
    // A stream socket may bind a port whose old connections linger in
    // TIME_WAIT, as on the original platform, so a server restarts at once.
    // Two listeners still cannot share a port.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  SocketRef entry = posix::RegisterSocket(fd, type);
  return entry == nullptr ? kInvalidSocket : entry->handle;
}

namespace {

// Adopting and borrowing: the entry of a descriptor another library made,
// with the state the system reports for it.
SocketHandle TakeDescriptor(int descriptor, bool borrowed) {
  if (descriptor < 0) {
    Fail(kNotSocket);
    return kInvalidSocket;
  }
  auto refuse = [&](int32_t code) {
    if (!borrowed) close(descriptor);
    Fail(code);
    return kInvalidSocket;
  };
  int systemType = 0;
  socklen_t length = sizeof systemType;
  if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &systemType, &length) != 0) return refuse(kNotSocket);
  if (systemType != SOCK_STREAM && systemType != SOCK_DGRAM) return refuse(kSocketTypeNotSupported);
  const SocketType type = systemType == SOCK_STREAM ? SocketType::Stream : SocketType::Datagram;
  sockaddr_in local{};
  length = sizeof local;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
    return refuse(kAddressFamilyNotSupported);
  int listening = 0;
  length = sizeof listening;
  if (getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0) listening = 0;
  const int flags = fcntl(descriptor, F_GETFL);
  if (!borrowed) (void)fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  SocketRef entry = posix::RegisterSocket(descriptor, type, borrowed);
  if (entry == nullptr) return kInvalidSocket;
  // A listener's descriptor is non-blocking whatever the user's mode (see
  // SocketEntry): only a connection's descriptor tells the mode.
  if (listening != 0) {
    entry->listening.store(true);
    (void)SetDescriptorNonBlocking(descriptor, true);
  } else {
    entry->nonBlocking.store(flags >= 0 && (flags & O_NONBLOCK) != 0);
  }
  entry->bound.store(local.sin_port != 0);
  return entry->handle;
}

}  // namespace

SocketHandle AdoptNativeDescriptor(int descriptor) {
  if (posix::SocketFaultDue()) {
    if (descriptor >= 0) close(descriptor);
    return kInvalidSocket;
  }
  return TakeDescriptor(descriptor, false);
}

SocketHandle BorrowNativeDescriptor(int descriptor) {
  if (posix::SocketFaultDue()) return kInvalidSocket;
  return TakeDescriptor(descriptor, true);
}

int32_t CloseSocket(SocketHandle socket) {
  SocketRef entry = posix::RetireSocket(socket);
  if (entry == nullptr) return Fail(kNotSocket);
  // A thread blocked on the raw descriptor (TLS) is not woken by the wake
  // descriptor; a shutdown ends its wait.
  if (entry->exported.load() && entry->type == SocketType::Stream && !entry->borrowed)
    shutdown(entry->fd, SHUT_RDWR);
  return 0;
}

int32_t BindSocket(SocketHandle socket, const SocketAddress& local) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (!ValidFamily(local)) return Fail(kAddressFamilyNotSupported);
  sockaddr_in address = posix::ToSystem(local);
  if (bind(entry->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return FailWithErrno(*entry);
  entry->bound.store(true);
  return 0;
}

int32_t ListenSocket(SocketHandle socket, int32_t backlog) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (entry->type != SocketType::Stream) return Fail(kOperationNotSupported);
  if (!entry->bound.load()) return Fail(kInvalidArgument);  // WinSock refuses to listen unbound
  // Under the mode lock, so that a SetNonBlocking in between cannot leave a
  // listener's descriptor in blocking mode.
  std::lock_guard<std::mutex> guard(entry->modeLock);
  if (!SetDescriptorNonBlocking(entry->fd, true)) return FailWithErrno(*entry);
  if (listen(entry->fd, backlog < 0 ? 0 : backlog) != 0) {
    int error = errno;
    SetDescriptorNonBlocking(entry->fd, entry->nonBlocking.load());
    errno = error;
    return FailWithErrno(*entry);
  }
  entry->listening.store(true);
  return 0;
}

SocketHandle AcceptSocket(SocketHandle listener, SocketAddress* peer) {
  if (posix::SocketFaultDue()) return kInvalidSocket;
  SocketRef entry = AcquireSocket(listener);
  if (entry == nullptr) return kInvalidSocket;
  if (!entry->listening.load()) {
    Fail(entry->type == SocketType::Stream ? kInvalidArgument : kOperationNotSupported);
    return kInvalidSocket;
  }
  for (;;) {
    if (entry->closed.load()) {
      Fail(kNotSocket);
      return kInvalidSocket;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // The accepted descriptor is in blocking mode (no SOCK_NONBLOCK) whatever
    // the listener's; the user-visible mode is inherited below.
    int fd = accept4(entry->fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd >= 0) {
      SocketRef accepted = posix::RegisterSocket(fd, SocketType::Stream);
      if (accepted == nullptr) return kInvalidSocket;
      // As on the original platform, an accepted socket has the listener's
      // mode and time-outs.
      bool nonBlocking = entry->nonBlocking.load();
      accepted->nonBlocking.store(nonBlocking);
      if (nonBlocking) SetDescriptorNonBlocking(fd, true);
      accepted->receiveTimeoutMs.store(entry->receiveTimeoutMs.load());
      accepted->sendTimeoutMs.store(entry->sendTimeoutMs.load());
      accepted->bound.store(true);
      if (peer != nullptr) *peer = posix::FromSystem(address);
      return accepted->handle;
    }
    int error = errno;
    if (error == EINTR || IsTransientAcceptError(error)) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      FailWithErrno(*entry);
      return kInvalidSocket;
    }
    if (entry->nonBlocking.load()) {
      Fail(kWouldBlock);
      return kInvalidSocket;
    }
    // An accept waits without a time-out, as WinSock's does; close or the
    // hook's cancel ends the wait.
    WaitOutcome outcome = posix::WaitForSocket(*entry, POLLIN, posix::kNoDeadline);
    if (outcome != WaitOutcome::Ready) {
      posix::FailWait(outcome, kTimedOut);
      return kInvalidSocket;
    }
  }
}

int32_t ConnectSocket(SocketHandle socket, const SocketAddress& remote) {
  return ConnectSocketWithin(socket, remote, kConnectTimeoutMs);
}

int32_t ConnectSocketWithin(SocketHandle socket, const SocketAddress& remote, uint32_t timeoutMs) {
  if (timeoutMs == 0) timeoutMs = kConnectTimeoutMs;
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (!ValidFamily(remote)) return Fail(kAddressFamilyNotSupported);
  if (entry->listening.load()) return Fail(kInvalidArgument);
  sockaddr_in address = posix::ToSystem(remote);

  if (entry->type == SocketType::Datagram) {
    // Only sets the default peer; nothing to wait for.
    if (connect(entry->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return FailWithErrno(*entry);
    entry->bound.store(true);
    return 0;
  }

  int result = 0;
  int error = 0;
  {
    // The descriptor is non-blocking only for the connect call itself, so
    // that the wait below can be woken, timed and cancelled.
    std::lock_guard<std::mutex> guard(entry->modeLock);
    if (!SetDescriptorNonBlocking(entry->fd, true)) return FailWithErrno(*entry);
    result = connect(entry->fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    error = errno;
    SetDescriptorNonBlocking(entry->fd, entry->nonBlocking.load());
  }
  if (result == 0) {
    entry->bound.store(true);
    return 0;
  }
  if (error == EINTR) error = EINPROGRESS;  // the connect goes on in the background
  if (error != EINPROGRESS || entry->nonBlocking.load()) {
    errno = error;
    return FailWithErrno(*entry);
  }
  entry->bound.store(true);
  WaitOutcome outcome = posix::WaitForSocket(*entry, POLLOUT, posix::DeadlineAfter(timeoutMs));
  if (outcome != WaitOutcome::Ready) return posix::FailWait(outcome, kTimedOut);
  int socketError = 0;
  socklen_t length = sizeof socketError;
  if (getsockopt(entry->fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) return FailWithErrno(*entry);
  if (socketError != 0) {
    errno = socketError;
    return FailWithErrno(*entry);
  }
  return 0;
}

int32_t ShutdownSocket(SocketHandle socket, ShutdownHow how) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  int systemHow = 0;
  switch (how) {
    case ShutdownHow::Receive:
      systemHow = SHUT_RD;
      break;
    case ShutdownHow::Send:
      systemHow = SHUT_WR;
      break;
    case ShutdownHow::Both:
      systemHow = SHUT_RDWR;
      break;
    default:
      return Fail(kInvalidArgument);
  }
  if (shutdown(entry->fd, systemHow) != 0) return FailWithErrno(*entry);
  if (how != ShutdownHow::Send) entry->receiveShut.store(true);
  if (how != ShutdownHow::Receive) entry->sendShut.store(true);
  return 0;
}

namespace {

// getpeername / getsockname into a SocketAddress.
using NameQuery = int (*)(int, sockaddr*, socklen_t*);
int32_t QueryName(SocketHandle socket, SocketAddress* out, NameQuery query, bool mustBeBound) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (out == nullptr) return Fail(kBadAddress);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (query(entry->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return FailWithErrno(*entry);
  // WinSock has no name for a socket that is not bound yet.
  if (mustBeBound && address.sin_port == 0) return Fail(kInvalidArgument);
  *out = posix::FromSystem(address);
  return 0;
}

}  // namespace

int32_t GetPeerAddress(SocketHandle socket, SocketAddress* peer) { return QueryName(socket, peer, getpeername, false); }

int32_t GetLocalAddress(SocketHandle socket, SocketAddress* local) {
  return QueryName(socket, local, getsockname, true);
}

}  // namespace plat
