// The system's part of opening, naming, connecting and closing sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/common/socket_system.h"
#include "platform/posix/internal.h"

namespace plat::posix {

bool SetDescriptorNonBlocking(int fd, bool nonBlocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

int32_t ErrnoError(const SocketEntry& entry) {
  const int error = errno;
  if (error == EPIPE && entry.sendShut.load()) return kShutDown;
  return WinSockErrorOf(error, entry.type);
}

namespace {

// Errors the system reports from accept for a client that went away (or a
// network that failed under it) before it was accepted.
constexpr int kTransientAcceptErrors[] = {ECONNABORTED, EPROTO,       ENETDOWN,   ENOPROTOOPT, EHOSTDOWN,
                                          ENONET,       EHOSTUNREACH, EOPNOTSUPP, ENETUNREACH};

bool IsTransientAcceptError(int error) {
  for (int transient : kTransientAcceptErrors)
    if (error == transient) return true;
  return false;
}

std::atomic<int32_t> startCount{0};

}  // namespace

}  // namespace plat::posix

namespace plat::common::native {

using posix::ErrnoError;
using posix::Native;
using posix::SetDescriptorNonBlocking;

std::atomic<int32_t>& SocketStarts() { return posix::startCount; }

// Socket calls need no start on this system.
bool StartSystem() { return true; }

int32_t Open(SocketType type, NativeSocket* socket) {
  const int fd = ::socket(AF_INET, (type == SocketType::Stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return posix::WinSockErrorOf(errno, type);
  if (type == SocketType::Stream) {
    // A stream socket may bind a port whose old connections linger in
    // TIME_WAIT, as on the original platform, so a server restarts at once.
    // Two listeners still cannot share a port.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  *socket = fd;
  return 0;
}

bool SocketOfDescriptor(int descriptor, NativeSocket* socket) {
  if (descriptor < 0) return false;
  *socket = descriptor;
  return true;
}

void CloseUnheld(NativeSocket socket) { close(static_cast<int>(socket)); }

bool SystemNonBlocking(NativeSocket socket) {
  const int flags = fcntl(static_cast<int>(socket), F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

void TakeOwnership(NativeSocket socket) { (void)fcntl(static_cast<int>(socket), F_SETFD, FD_CLOEXEC); }

// A listener's descriptor is non-blocking whatever the user's mode (see
// SocketEntry).
void TakeListener(SocketEntry& entry) {
  posix::SocketEntry& own = Native(entry);
  std::lock_guard<std::mutex> guard(own.modeLock);
  (void)SetDescriptorNonBlocking(own.fd, true);
}

void EndExported(SocketEntry& entry) { shutdown(Native(entry).fd, SHUT_RDWR); }

int32_t Bind(SocketEntry& entry, const SocketAddress& local) {
  sockaddr_in address = common::ToSystem(local);
  if (bind(Native(entry).fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return ErrnoError(Native(entry));
  return 0;
}

int32_t Listen(SocketEntry& entry, int32_t backlog) {
  posix::SocketEntry& own = Native(entry);
  // Under the mode lock, so that a SetNonBlocking in between cannot leave a
  // listener's descriptor in blocking mode.
  std::lock_guard<std::mutex> guard(own.modeLock);
  if (!SetDescriptorNonBlocking(own.fd, true)) return ErrnoError(own);
  if (listen(own.fd, backlog) != 0) {
    const int32_t error = ErrnoError(own);
    SetDescriptorNonBlocking(own.fd, own.nonBlocking.load());
    return error;
  }
  return 0;
}

AcceptResult TryAccept(SocketEntry& listener, NativeSocket* accepted, SocketAddress* peer, int32_t* error) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // The accepted descriptor is in blocking mode (no SOCK_NONBLOCK) whatever
  // the listener's; the user-visible mode is inherited (InheritMode).
  const int fd = accept4(Native(listener).fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  if (fd >= 0) {
    *accepted = fd;
    *peer = common::FromSystem(address);
    return AcceptResult::Accepted;
  }
  const int failure = errno;
  if (failure == EINTR || posix::IsTransientAcceptError(failure)) return AcceptResult::Transient;
  if (failure == EAGAIN || failure == EWOULDBLOCK) return AcceptResult::WouldBlock;
  *error = ErrnoError(Native(listener));
  return AcceptResult::Failed;
}

void InheritMode(SocketEntry& accepted) {
  if (accepted.nonBlocking.load()) SetDescriptorNonBlocking(Native(accepted).fd, true);
}

int32_t ConnectDatagram(SocketEntry& entry, const SocketAddress& remote) {
  sockaddr_in address = common::ToSystem(remote);
  if (connect(Native(entry).fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return ErrnoError(Native(entry));
  return 0;
}

ConnectStart StartConnect(SocketEntry& entry, const SocketAddress& remote, int32_t* error) {
  posix::SocketEntry& own = Native(entry);
  sockaddr_in address = common::ToSystem(remote);
  int result = 0;
  int failure = 0;
  {
    // The descriptor is non-blocking only for the connect call itself, so
    // that the wait after it can be woken, timed and cancelled.
    std::lock_guard<std::mutex> guard(own.modeLock);
    if (!SetDescriptorNonBlocking(own.fd, true)) {
      *error = ErrnoError(own);
      return ConnectStart::Failed;
    }
    result = connect(own.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    failure = errno;
    SetDescriptorNonBlocking(own.fd, own.nonBlocking.load());
  }
  if (result == 0) return ConnectStart::Connected;
  // EINTR: the connect goes on in the background.
  if (failure == EINPROGRESS || failure == EINTR) return ConnectStart::InProgress;
  errno = failure;
  *error = ErrnoError(own);
  return ConnectStart::Failed;
}

int32_t FinishConnect(SocketEntry& entry) {
  posix::SocketEntry& own = Native(entry);
  int socketError = 0;
  socklen_t length = sizeof socketError;
  if (getsockopt(own.fd, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) return ErrnoError(own);
  if (socketError == 0) return 0;
  errno = socketError;
  return ErrnoError(own);
}

int32_t Shutdown(SocketEntry& entry, ShutdownHow how) {
  const int systemHow = how == ShutdownHow::Receive ? SHUT_RD : how == ShutdownHow::Send ? SHUT_WR : SHUT_RDWR;
  if (shutdown(Native(entry).fd, systemHow) != 0) return ErrnoError(Native(entry));
  return 0;
}

int32_t LastError(const SocketEntry& entry) { return posix::ErrnoError(Native(entry)); }

}  // namespace plat::common::native
