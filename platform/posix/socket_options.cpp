// The system's part of socket options, linger, FIONREAD and the blocking mode.
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "platform/posix/internal.h"

namespace plat::common::native {

using posix::ErrnoError;
using posix::Native;

namespace {

// The buffer sizes as the user set them: the system reports them doubled.
// Null for the other options.
std::atomic<int32_t>* RememberedValue(posix::SocketEntry& entry, SocketOption option) {
  switch (option) {
    case SocketOption::ReceiveBuffer:
      return &entry.receiveBufferSet;
    case SocketOption::SendBuffer:
      return &entry.sendBufferSet;
    default:
      return nullptr;
  }
}

}  // namespace

int32_t SetOption(SocketEntry& entry, SocketOption option, int level, int name, int32_t value) {
  posix::SocketEntry& own = Native(entry);
  int systemValue = value;
  if (setsockopt(own.fd, level, name, &systemValue, sizeof systemValue) != 0) return ErrnoError(own);
  if (std::atomic<int32_t>* remembered = RememberedValue(own, option)) remembered->store(value);
  return 0;
}

int32_t GetOption(SocketEntry& entry, SocketOption option, int level, int name, int32_t* value) {
  posix::SocketEntry& own = Native(entry);
  std::atomic<int32_t>* remembered = RememberedValue(own, option);
  if (remembered != nullptr && remembered->load() >= 0) {
    *value = remembered->load();
    return 0;
  }
  int systemValue = 0;
  socklen_t length = sizeof systemValue;
  if (getsockopt(own.fd, level, name, &systemValue, &length) != 0) return ErrnoError(own);
  *value = remembered != nullptr ? systemValue / 2 : systemValue;
  return 0;
}

int32_t SetLinger(SocketEntry& entry, bool enabled, int32_t seconds) {
  linger value{enabled ? 1 : 0, seconds};
  if (setsockopt(Native(entry).fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return ErrnoError(Native(entry));
  return 0;
}

int32_t BytesAvailable(SocketEntry& entry, uint32_t* count) {
  int available = 0;
  if (ioctl(Native(entry).fd, FIONREAD, &available) != 0) return ErrnoError(Native(entry));
  *count = available < 0 ? 0 : static_cast<uint32_t>(available);
  return 0;
}

int32_t SetMode(SocketEntry& entry, bool nonBlocking) {
  posix::SocketEntry& own = Native(entry);
  std::lock_guard<std::mutex> guard(own.modeLock);
  own.nonBlocking.store(nonBlocking);
  // A listener's descriptor stays non-blocking (see SocketEntry); the others
  // follow the user's mode so that a library doing its own I/O on the native
  // descriptor sees the mode it asked for.
  if (own.listening.load()) return 0;
  if (!posix::SetDescriptorNonBlocking(own.fd, nonBlocking)) return ErrnoError(own);
  return 0;
}

}  // namespace plat::common::native
