// Socket options, linger, FIONREAD, the user-visible blocking mode and the
// native descriptor.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/posix/internal.h"

namespace plat {

using posix::AcquireSocket;
using posix::Fail;
using posix::FailWithErrno;
using posix::SocketEntry;
using posix::SocketRef;

namespace {

// How an option is kept: by the layer (time-outs, which its waits apply), or
// by the system at `level`/`name`. The types flags say on which sockets
// WinSock accepts the option; elsewhere it fails with kNoProtocolOption.
enum class Keeper { Layer, System };

struct OptionRow {
  SocketOption option;
  Keeper keeper;
  int level;
  int name;
  bool stream;
  bool datagram;
};

constexpr OptionRow kOptions[] = {
    {SocketOption::ReceiveTimeout, Keeper::Layer, SOL_SOCKET, SO_RCVTIMEO, true, true},
    {SocketOption::SendTimeout, Keeper::Layer, SOL_SOCKET, SO_SNDTIMEO, true, true},
    {SocketOption::ReceiveBuffer, Keeper::System, SOL_SOCKET, SO_RCVBUF, true, true},
    {SocketOption::SendBuffer, Keeper::System, SOL_SOCKET, SO_SNDBUF, true, true},
    {SocketOption::ReuseAddress, Keeper::System, SOL_SOCKET, SO_REUSEADDR, true, true},
    {SocketOption::KeepAlive, Keeper::System, SOL_SOCKET, SO_KEEPALIVE, true, false},
    {SocketOption::NoDelay, Keeper::System, IPPROTO_TCP, TCP_NODELAY, true, false},
    {SocketOption::Broadcast, Keeper::System, SOL_SOCKET, SO_BROADCAST, false, true},
};

const OptionRow* FindOption(const SocketEntry& entry, SocketOption option) {
  for (const OptionRow& row : kOptions) {
    if (row.option != option) continue;
    bool applies = entry.type == SocketType::Stream ? row.stream : row.datagram;
    return applies ? &row : nullptr;
  }
  return nullptr;
}

// Options whose value the user reads back as set: the system doubles buffer
// sizes, and a stream socket's address reuse is always on underneath (see
// OpenSocket). Null for the others.
std::atomic<int32_t>* RememberedValue(SocketEntry& entry, SocketOption option) {
  switch (option) {
    case SocketOption::ReceiveBuffer:
      return &entry.receiveBufferSet;
    case SocketOption::SendBuffer:
      return &entry.sendBufferSet;
    case SocketOption::ReuseAddress:
      return entry.type == SocketType::Stream ? &entry.reuseAddressSet : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

int32_t SetSocketOption(SocketHandle socket, SocketOption option, int32_t value) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  const OptionRow* row = FindOption(*entry, option);
  if (row == nullptr) return Fail(kNoProtocolOption);
  if (row->keeper == Keeper::Layer) {
    // WinSock reads the value as an unsigned count of milliseconds.
    auto milliseconds = static_cast<uint32_t>(value);
    (option == SocketOption::ReceiveTimeout ? entry->receiveTimeoutMs : entry->sendTimeoutMs).store(milliseconds);
    return 0;
  }
  std::atomic<int32_t>* remembered = RememberedValue(*entry, option);
  if (option == SocketOption::ReuseAddress && remembered != nullptr) {
    remembered->store(value != 0 ? 1 : 0);
    return 0;
  }
  int systemValue = value;
  if (setsockopt(entry->fd, row->level, row->name, &systemValue, sizeof systemValue) != 0)
    return FailWithErrno(*entry);
  if (remembered != nullptr) remembered->store(value);
  return 0;
}

int32_t GetSocketOption(SocketHandle socket, SocketOption option, int32_t* value) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (value == nullptr) return Fail(kBadAddress);
  const OptionRow* row = FindOption(*entry, option);
  if (row == nullptr) return Fail(kNoProtocolOption);
  if (row->keeper == Keeper::Layer) {
    *value = static_cast<int32_t>(
        (option == SocketOption::ReceiveTimeout ? entry->receiveTimeoutMs : entry->sendTimeoutMs).load());
    return 0;
  }
  std::atomic<int32_t>* remembered = RememberedValue(*entry, option);
  if (remembered != nullptr && remembered->load() >= 0) {
    *value = remembered->load();
    return 0;
  }
  int systemValue = 0;
  socklen_t length = sizeof systemValue;
  if (getsockopt(entry->fd, row->level, row->name, &systemValue, &length) != 0) return FailWithErrno(*entry);
  *value = (row->name == SO_RCVBUF || row->name == SO_SNDBUF) ? systemValue / 2 : systemValue;
  return 0;
}

int32_t SetSocketLinger(SocketHandle socket, bool enabled, int32_t seconds) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (entry->type != SocketType::Stream) return Fail(kNoProtocolOption);
  if (seconds < 0 || seconds > 0xFFFF) return Fail(kInvalidArgument);  // WinSock's u_short
  linger value{enabled ? 1 : 0, seconds};
  if (setsockopt(entry->fd, SOL_SOCKET, SO_LINGER, &value, sizeof value) != 0) return FailWithErrno(*entry);
  return 0;
}

int32_t BytesAvailable(SocketHandle socket, uint32_t* count) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (count == nullptr) return Fail(kBadAddress);
  if (entry->listening.load()) return Fail(kInvalidArgument);
  int available = 0;
  if (ioctl(entry->fd, FIONREAD, &available) != 0) return FailWithErrno(*entry);
  *count = available < 0 ? 0 : static_cast<uint32_t>(available);
  return 0;
}

int32_t SetNonBlocking(SocketHandle socket, bool nonBlocking) {
  if (posix::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  std::lock_guard<std::mutex> guard(entry->modeLock);
  entry->nonBlocking.store(nonBlocking);
  // A listener's descriptor stays non-blocking (see SocketEntry); the others
  // follow the user's mode so that a library doing its own I/O on the native
  // descriptor sees the mode it asked for.
  if (entry->listening.load()) return 0;
  if (!posix::SetDescriptorNonBlocking(entry->fd, nonBlocking)) return FailWithErrno(*entry);
  return 0;
}

int NativeDescriptor(SocketHandle socket) {
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return -1;
  entry->exported.store(true);
  return entry->fd;
}

}  // namespace plat
