// The system's part of sending and receiving: one try that never waits and
// never raises SIGPIPE.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/common/socket_system.h"
#include "platform/posix/internal.h"

namespace plat::posix {

namespace {

struct FlagMapping {
  int32_t winsock;
  int system;
};

// The flags of WinSock 1.1 (the layer takes no others) and the system's.
constexpr FlagMapping kFlagMappings[] = {
    {1, MSG_OOB},
    {kMessagePeek, MSG_PEEK},
    {4, MSG_DONTROUTE},
};

int SystemFlags(int32_t flags) {
  int system = 0;
  for (const FlagMapping& mapping : kFlagMappings)
    if ((flags & mapping.winsock) != 0) system |= mapping.system;
  return system;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

}  // namespace plat::posix

namespace plat::common::native {

using posix::Native;

int32_t TryReceive(SocketEntry& entry, void* buffer, int32_t length, int32_t flags, SocketAddress* from,
                   int32_t* error) {
  posix::SocketEntry& own = Native(entry);
  for (;;) {
    sockaddr_in address{};
    iovec part{buffer, static_cast<size_t>(length)};
    msghdr message{};
    message.msg_name = from != nullptr ? &address : nullptr;
    message.msg_namelen = from != nullptr ? sizeof address : 0;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t received = recvmsg(own.fd, &message, posix::SystemFlags(flags) | MSG_DONTWAIT);
    if (received >= 0) {
      if (from != nullptr && message.msg_namelen >= sizeof address) *from = common::FromSystem(address);
      // WinSock fills the buffer with the start of a datagram too long for it
      // and fails the call; the system cuts it silently.
      if (own.type == SocketType::Datagram && (message.msg_flags & MSG_TRUNC) != 0) {
        *error = kMessageSize;
        return -1;
      }
      return static_cast<int32_t>(received);
    }
    if (errno == EINTR) continue;
    *error = posix::WouldBlock(errno) ? kWouldBlock : posix::ErrnoError(own);
    return -1;
  }
}

int32_t TrySend(SocketEntry& entry, const void* data, int32_t length, int32_t flags, const SocketAddress* to,
                int32_t* error) {
  posix::SocketEntry& own = Native(entry);
  // Sends never raise SIGPIPE; a peer that is gone is an error of the call.
  const int systemFlags = posix::SystemFlags(flags) | MSG_DONTWAIT | MSG_NOSIGNAL;
  sockaddr_in address{};
  if (to != nullptr) address = common::ToSystem(*to);
  for (;;) {
    const ssize_t result = to != nullptr ? sendto(own.fd, data, static_cast<size_t>(length), systemFlags,
                                                  reinterpret_cast<sockaddr*>(&address), sizeof address)
                                         : send(own.fd, data, static_cast<size_t>(length), systemFlags);
    if (result >= 0) return static_cast<int32_t>(result);
    if (errno == EINTR) continue;
    *error = posix::WouldBlock(errno) ? kWouldBlock : posix::ErrnoError(own);
    return -1;
  }
}

// A datagram socket that has had nothing yet mostly waits for the answer to
// a datagram it has just sent, which cannot be there before a round trip:
// its first blocking receive waits before it tries, rather than making a
// try that finds nothing.
bool WaitsBeforeFirstReceive(const SocketEntry& entry) {
  return entry.type == SocketType::Datagram && !entry.gotDatagram.load(std::memory_order_relaxed);
}

}  // namespace plat::common::native
