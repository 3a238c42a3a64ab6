// Socket options, linger, FIONREAD, the user-visible blocking mode and the
// native descriptor.
#include "platform/common/socket_layer.h"
#include "platform/common/socket_system.h"

namespace plat {

using common::AcquireSocket;
using common::Fail;
using common::SocketEntry;
using common::SocketRef;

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

std::atomic<uint32_t>& TimeoutOf(SocketEntry& entry, SocketOption option) {
  return option == SocketOption::ReceiveTimeout ? entry.receiveTimeoutMs : entry.sendTimeoutMs;
}

// A stream socket's address reuse is kept, not applied: OpenSocket gave the
// socket what every stream socket of the system gets (a port whose old
// connections linger may be bound again, and no other socket may take it),
// and the system's own reuse would let another socket steal the port.
bool KeptReuse(const SocketEntry& entry, SocketOption option) {
  return option == SocketOption::ReuseAddress && entry.type == SocketType::Stream;
}

}  // namespace

int32_t SetSocketOption(SocketHandle socket, SocketOption option, int32_t value) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  const OptionRow* row = FindOption(*entry, option);
  if (row == nullptr) return Fail(kNoProtocolOption);
  if (row->keeper == Keeper::Layer) {
    // WinSock reads the value as an unsigned count of milliseconds.
    TimeoutOf(*entry, option).store(static_cast<uint32_t>(value));
    return 0;
  }
  if (KeptReuse(*entry, option)) {
    entry->reuseAddressSet.store(value != 0 ? 1 : 0);
    return 0;
  }
  if (const int32_t error = common::native::SetOption(*entry, option, row->level, row->name, value); error != 0)
    return Fail(error);
  return 0;
}

int32_t GetSocketOption(SocketHandle socket, SocketOption option, int32_t* value) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (value == nullptr) return Fail(kBadAddress);
  const OptionRow* row = FindOption(*entry, option);
  if (row == nullptr) return Fail(kNoProtocolOption);
  if (row->keeper == Keeper::Layer) {
    *value = static_cast<int32_t>(TimeoutOf(*entry, option).load());
    return 0;
  }
  if (KeptReuse(*entry, option)) {
    *value = entry->reuseAddressSet.load();
    return 0;
  }
  if (const int32_t error = common::native::GetOption(*entry, option, row->level, row->name, value); error != 0)
    return Fail(error);
  return 0;
}

int32_t SetSocketLinger(SocketHandle socket, bool enabled, int32_t seconds) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (entry->type != SocketType::Stream) return Fail(kNoProtocolOption);
  if (seconds < 0 || seconds > 0xFFFF) return Fail(kInvalidArgument);  // WinSock's u_short
  if (const int32_t error = common::native::SetLinger(*entry, enabled, seconds); error != 0) return Fail(error);
  return 0;
}

int32_t BytesAvailable(SocketHandle socket, uint32_t* count) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (count == nullptr) return Fail(kBadAddress);
  if (entry->listening.load()) return Fail(kInvalidArgument);
  if (const int32_t error = common::native::BytesAvailable(*entry, count); error != 0) return Fail(error);
  return 0;
}

int32_t SetNonBlocking(SocketHandle socket, bool nonBlocking) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (const int32_t error = common::native::SetMode(*entry, nonBlocking); error != 0) return Fail(error);
  return 0;
}

int NativeDescriptor(SocketHandle socket) {
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return -1;
  entry->exported.store(true);
  // Descriptors, and SOCKET values (kernel handles), fit in 32 bits.
  return static_cast<int>(entry->socket);
}

}  // namespace plat
