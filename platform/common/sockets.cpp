// Opening, naming, connecting and closing sockets, and the layer's start.
#include "platform/common/socket_layer.h"
#include "platform/common/socket_system.h"
#include "platform/socket_wait.h"

namespace plat {

using common::AcquireSocket;
using common::Fail;
using common::SocketRef;
using common::WaitOutcome;

namespace {

// WinSock gives up a connect after the first SYN and two retransmissions
// (3 + 6 + 12 s); the system may wait about two minutes.
constexpr uint32_t kConnectTimeoutMs = 21000;

bool ValidFamily(const SocketAddress& address) { return address.family == common::kInternetFamily; }

}  // namespace

SocketAddress MakeSocketAddress(uint32_t addressHostOrder, uint16_t portHostOrder) {
  SocketAddress address;
  address.address = htonl(addressHostOrder);
  address.port = htons(portHostOrder);
  return address;
}

uint16_t PortOf(const SocketAddress& address) { return ntohs(address.port); }

int32_t StartSockets(uint16_t requestedVersion, uint16_t* grantedVersion) {
  if (common::SocketStartFaultDue()) return kSystemNotReady;
  constexpr uint16_t kGranted = 0x0101;
  const unsigned major = requestedVersion & 0xFF;
  const unsigned minor = requestedVersion >> 8;
  if (grantedVersion != nullptr) *grantedVersion = kGranted;
  if (major < 1 || (major == 1 && minor < 1)) return kVersionNotSupported;
  if (!common::native::StartSystem()) return kSystemNotReady;
  common::native::SocketStarts().fetch_add(1);
  return 0;
}

int32_t StopSockets() {
  if (common::DecrementIfPositive(common::native::SocketStarts()) <= 0) {
    SetLastSocketError(kNotInitialised);
    return kNotInitialised;
  }
  return 0;
}

SocketHandle OpenSocket(SocketType type) {
  if (common::SocketFaultDue()) return kInvalidSocket;
  if (type != SocketType::Stream && type != SocketType::Datagram) {
    Fail(kSocketTypeNotSupported);
    return kInvalidSocket;
  }
  common::NativeSocket socket = -1;
  if (const int32_t error = common::native::Open(type, &socket); error != 0) {
    Fail(error);
    return kInvalidSocket;
  }
  SocketRef entry = common::RegisterSocket(socket, type);
  return entry == nullptr ? kInvalidSocket : entry->handle;
}

namespace {

// An integer option of a system socket no entry holds yet; false when the
// system cannot report it (not a socket).
bool QueryOption(common::NativeSocket socket, int level, int name, int32_t* value) {
  int found = 0;
  socklen_t length = sizeof found;
  if (getsockopt(static_cast<common::SystemSocketValue>(socket), level, name, reinterpret_cast<char*>(&found),
                 &length) != 0)
    return false;
  *value = found;
  return true;
}

// Adopting and borrowing: the entry of a socket another library made, with
// the state the system reports for it.
SocketHandle TakeDescriptor(int descriptor, bool borrowed) {
  common::NativeSocket socket = -1;
  if (!common::native::SocketOfDescriptor(descriptor, &socket)) {
    Fail(kNotSocket);
    return kInvalidSocket;
  }
  auto refuse = [&](int32_t code) {
    if (!borrowed) common::native::CloseUnheld(socket);
    Fail(code);
    return kInvalidSocket;
  };
  const auto system = static_cast<common::SystemSocketValue>(socket);
  int32_t systemType = 0;
  if (!QueryOption(socket, SOL_SOCKET, SO_TYPE, &systemType)) return refuse(kNotSocket);
  if (systemType != SOCK_STREAM && systemType != SOCK_DGRAM) return refuse(kSocketTypeNotSupported);
  const SocketType type = systemType == SOCK_STREAM ? SocketType::Stream : SocketType::Datagram;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  const bool named = getsockname(system, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  if ((!named && !common::kUnboundHasNoName) || (named && local.sin_family != AF_INET))
    return refuse(kAddressFamilyNotSupported);
  int32_t listening = 0;
  if (!QueryOption(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening)) listening = 0;
  sockaddr_in remote{};
  length = sizeof remote;
  const bool connected = getpeername(system, reinterpret_cast<sockaddr*>(&remote), &length) == 0;
  // Read before the entry is made: the system's part may change the system
  // socket's mode for its waits.
  const bool nonBlocking = listening == 0 && common::native::SystemNonBlocking(socket);
  if (!borrowed) common::native::TakeOwnership(socket);
  SocketRef entry = common::RegisterSocket(socket, type, borrowed);
  if (entry == nullptr) return kInvalidSocket;
  // A listener's mode is the layer's own (see Listen): only a connection's
  // system socket tells the mode.
  if (listening != 0) {
    entry->listening.store(true);
    common::native::TakeListener(*entry);
  } else {
    entry->nonBlocking.store(nonBlocking);
  }
  entry->bound.store(named && local.sin_port != 0);
  entry->connected.store(connected);
  return entry->handle;
}

}  // namespace

SocketHandle AdoptNativeDescriptor(int descriptor) {
  if (common::SocketFaultDue()) {
    common::NativeSocket socket = -1;
    if (common::native::SocketOfDescriptor(descriptor, &socket)) common::native::CloseUnheld(socket);
    return kInvalidSocket;
  }
  return TakeDescriptor(descriptor, false);
}

SocketHandle BorrowNativeDescriptor(int descriptor) {
  if (common::SocketFaultDue()) return kInvalidSocket;
  return TakeDescriptor(descriptor, true);
}

int32_t CloseSocket(SocketHandle socket) {
  SocketRef entry = common::RetireSocket(socket);
  if (entry == nullptr) return Fail(kNotSocket);
  // A thread working on the system socket itself (a library doing its own
  // I/O) is not woken by the wake object; the shutdown ends its wait. Only
  // then: a shutdown sends the peer an orderly end where a close with
  // linger off must reset the connection.
  // A borrowed socket's connection is its owner's to end.
  if (entry->exported.load() && entry->type == SocketType::Stream && !entry->borrowed)
    common::native::EndExported(*entry);
  return 0;
}

int32_t BindSocket(SocketHandle socket, const SocketAddress& local) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (!ValidFamily(local)) return Fail(kAddressFamilyNotSupported);
  if (const int32_t error = common::native::Bind(*entry, local); error != 0) return Fail(error);
  entry->bound.store(true);
  return 0;
}

int32_t ListenSocket(SocketHandle socket, int32_t backlog) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (entry->type != SocketType::Stream) return Fail(kOperationNotSupported);
  if (!entry->bound.load()) return Fail(kInvalidArgument);  // WinSock refuses to listen unbound
  if (const int32_t error = common::native::Listen(*entry, backlog < 0 ? 0 : backlog); error != 0) return Fail(error);
  entry->listening.store(true);
  return 0;
}

SocketHandle AcceptSocket(SocketHandle listener, SocketAddress* peer) {
  if (common::SocketFaultDue()) return kInvalidSocket;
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
    common::NativeSocket accepted = -1;
    SocketAddress address;
    int32_t error = 0;
    const common::native::AcceptResult result = common::native::TryAccept(*entry, &accepted, &address, &error);
    // A close from another thread may show as any failure; the flag says so.
    if (result != common::native::AcceptResult::Accepted && entry->closed.load()) {
      Fail(kNotSocket);
      return kInvalidSocket;
    }
    switch (result) {
      case common::native::AcceptResult::Accepted: {
        SocketRef fresh = common::RegisterSocket(accepted, SocketType::Stream);
        if (fresh == nullptr) return kInvalidSocket;
        // As on the original platform, an accepted socket has the
        // listener's mode and time-outs.
        fresh->nonBlocking.store(entry->nonBlocking.load());
        common::native::InheritMode(*fresh);
        fresh->receiveTimeoutMs.store(entry->receiveTimeoutMs.load());
        fresh->sendTimeoutMs.store(entry->sendTimeoutMs.load());
        fresh->bound.store(true);
        fresh->connected.store(true);
        if (peer != nullptr) *peer = address;
        return fresh->handle;
      }
      case common::native::AcceptResult::Transient:
        continue;
      case common::native::AcceptResult::Failed:
        Fail(common::ErrorOfCall(*entry, error));
        return kInvalidSocket;
      case common::native::AcceptResult::WouldBlock:
        break;
    }
    if (entry->nonBlocking.load()) {
      Fail(kWouldBlock);
      return kInvalidSocket;
    }
    // An accept waits without a time-out, as WinSock's does; close or the
    // hook's cancel ends the wait.
    WaitOutcome outcome =
        common::WaitForSocket(*entry, common::Interest::Read, common::WaitPurpose::Retry, common::kNoDeadline);
    if (outcome != WaitOutcome::Ready) {
      common::FailWait(outcome, kTimedOut);
      return kInvalidSocket;
    }
  }
}

int32_t ConnectSocket(SocketHandle socket, const SocketAddress& remote) {
  return ConnectSocketWithin(socket, remote, kConnectTimeoutMs);
}

int32_t ConnectSocketWithin(SocketHandle socket, const SocketAddress& remote, uint32_t timeoutMs) {
  if (timeoutMs == 0) timeoutMs = kConnectTimeoutMs;
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (!ValidFamily(remote)) return Fail(kAddressFamilyNotSupported);
  if (entry->listening.load()) return Fail(kInvalidArgument);

  if (entry->type == SocketType::Datagram) {
    // Only sets the default peer; nothing to wait for.
    if (const int32_t error = common::native::ConnectDatagram(*entry, remote); error != 0) return Fail(error);
    entry->bound.store(true);
    entry->connected.store(true);
    return 0;
  }

  int32_t error = 0;
  const common::native::ConnectStart started = common::native::StartConnect(*entry, remote, &error);
  if (started == common::native::ConnectStart::Failed) return Fail(error);
  entry->bound.store(true);
  if (started == common::native::ConnectStart::InProgress) {
    if (entry->nonBlocking.load()) return Fail(kWouldBlock);
    WaitOutcome outcome = common::WaitForSocket(*entry, common::Interest::Write, common::WaitPurpose::Readiness,
                                                common::DeadlineAfter(timeoutMs));
    if (outcome != WaitOutcome::Ready) return common::FailWait(outcome, kTimedOut);
    if (const int32_t failed = common::native::FinishConnect(*entry); failed != 0) return Fail(failed);
  }
  entry->connected.store(true);
  return 0;
}

int32_t ShutdownSocket(SocketHandle socket, ShutdownHow how) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (how != ShutdownHow::Receive && how != ShutdownHow::Send && how != ShutdownHow::Both)
    return Fail(kInvalidArgument);
  if (const int32_t error = common::native::Shutdown(*entry, how); error != 0) return Fail(error);
  if (how != ShutdownHow::Send) entry->receiveShut.store(true);
  if (how != ShutdownHow::Receive) entry->sendShut.store(true);
  return 0;
}

namespace {

// getpeername or getsockname into a SocketAddress.
template <typename NameQuery>
int32_t QueryName(SocketHandle socket, SocketAddress* out, NameQuery query, bool mustBeBound) {
  if (common::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (out == nullptr) return Fail(kBadAddress);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (query(common::SystemSocketOf(*entry), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return Fail(common::native::LastError(*entry));
  // WinSock has no name for a socket that is not bound yet.
  if (mustBeBound && address.sin_port == 0) return Fail(kInvalidArgument);
  *out = common::FromSystem(address);
  return 0;
}

}  // namespace

int32_t GetPeerAddress(SocketHandle socket, SocketAddress* peer) { return QueryName(socket, peer, getpeername, false); }

int32_t GetLocalAddress(SocketHandle socket, SocketAddress* local) {
  return QueryName(socket, local, getsockname, true);
}

}  // namespace plat
