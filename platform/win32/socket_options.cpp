// Socket options, linger, FIONREAD, the user-visible blocking mode, the
// native descriptor.
#include "platform/win32/internal.h"

namespace plat {

using win32::AcquireSocket;
using win32::Fail;
using win32::FailWithSystem;
using win32::SocketEntry;
using win32::SocketRef;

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

}  // namespace

int32_t SetSocketOption(SocketHandle socket, SocketOption option, int32_t value) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  const OptionRow* row = FindOption(*entry, option);
  if (row == nullptr) return Fail(kNoProtocolOption);
  switch (option) {
    case SocketOption::ReceiveTimeout:
      entry->receiveTimeoutMs.store(static_cast<uint32_t>(value));
      return 0;
    case SocketOption::SendTimeout:
      entry->sendTimeoutMs.store(static_cast<uint32_t>(value));
      return 0;
    case SocketOption::ReuseAddress:
      // Kept, not applied, on a stream socket: it keeps its port to itself
      // (SO_EXCLUSIVEADDRUSE), and SO_REUSEADDR on Windows would let
      // another socket take it.
      if (entry->type != SocketType::Stream) break;
      entry->reuseAddressSet.store(value != 0 ? 1 : 0);
      return 0;
    default:
      break;
  }
  int systemValue = value;
  if (setsockopt(entry->socket, row->level, row->name, reinterpret_cast<const char*>(&systemValue),
                 sizeof systemValue) != 0)
    return FailWithSystem();
  return 0;
}

int32_t GetSocketOption(SocketHandle socket, SocketOption option, int32_t* value) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (value == nullptr) return Fail(kBadAddress);
  const OptionRow* row = FindOption(*entry, option);
  if (row == nullptr) return Fail(kNoProtocolOption);
  switch (option) {
    case SocketOption::ReceiveTimeout:
      *value = static_cast<int32_t>(entry->receiveTimeoutMs.load());
      return 0;
    case SocketOption::SendTimeout:
      *value = static_cast<int32_t>(entry->sendTimeoutMs.load());
      return 0;
    case SocketOption::ReuseAddress:
      if (entry->type != SocketType::Stream) break;
      *value = entry->reuseAddressSet.load();
      return 0;
    default:
      break;
  }
  int systemValue = 0;
  int length = sizeof systemValue;
  if (getsockopt(entry->socket, row->level, row->name, reinterpret_cast<char*>(&systemValue), &length) != 0)
    return FailWithSystem();
  *value = systemValue;
  return 0;
}

int32_t SetSocketLinger(SocketHandle socket, bool enabled, int32_t seconds) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (entry->type != SocketType::Stream) return Fail(kNoProtocolOption);
  if (seconds < 0 || seconds > 0xFFFF) return Fail(kInvalidArgument);
  linger value{static_cast<u_short>(enabled ? 1 : 0), static_cast<u_short>(seconds)};
  if (setsockopt(entry->socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof value) != 0)
    return FailWithSystem();
  return 0;
}

int32_t BytesAvailable(SocketHandle socket, uint32_t* count) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (count == nullptr) return Fail(kBadAddress);
  if (entry->listening.load()) return Fail(kInvalidArgument);
  u_long available = 0;
  if (ioctlsocket(entry->socket, FIONREAD, &available) != 0) return FailWithSystem();
  *count = static_cast<uint32_t>(available);
  return 0;
}

int32_t SetNonBlocking(SocketHandle socket, bool nonBlocking) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  // The system socket stays non-blocking (WSAEventSelect made it so for
  // good); the mode is the layer's.
  entry->nonBlocking.store(nonBlocking);
  return 0;
}

int NativeDescriptor(SocketHandle socket) {
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return -1;
  entry->exported.store(true);
  // SOCKET values are kernel handles, which fit in 32 bits.
  return static_cast<int>(entry->socket);
}

}  // namespace plat
