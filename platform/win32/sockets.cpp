// Opening, naming, connecting and closing sockets, and the layer's start.
#include "platform/win32/internal.h"
// After winsock2.h, which it needs.
#include <mstcpip.h>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/socket_wait.h"

namespace plat {

using win32::AcquireSocket;
using win32::Fail;
using win32::FailWithSystem;
using win32::SocketRef;
using win32::WaitOutcome;

namespace {

// WinSock gives up a connect after the first SYN and two retransmissions
// (3 + 6 + 12 s).
constexpr uint32_t kConnectTimeoutMs = 21000;

// Errors of accept for a client that went away before it was accepted: they
// concern that client only, so the accept goes on to the next one.
bool IsTransientAcceptError(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETDOWN || error == WSAEHOSTUNREACH ||
         error == WSAENETUNREACH;
}

bool ValidFamily(const SocketAddress& address) { return address.family == AF_INET; }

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

// The system's own WinSock: started once for the process by the first use
// of any copy, never cleaned up (the layer's StartSockets count is the
// program's, and sockets of a library may outlive its WSACleanup).
bool SystemStarted() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// A datagram socket that is not connected must not fail its next receive
// because an earlier datagram it sent met a closed port (the system's
// default); a connected one reports it, as the interface says.
void ReportPortUnreachable(SOCKET socket, bool report) {
  BOOL value = report ? TRUE : FALSE;
  DWORD returned = 0;
  WSAIoctl(socket, SIO_UDP_CONNRESET, &value, sizeof value, nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace

SocketAddress MakeSocketAddress(uint32_t addressHostOrder, uint16_t portHostOrder) {
  SocketAddress address;
  address.address = htonl(addressHostOrder);
  address.port = htons(portHostOrder);
  return address;
}

uint16_t PortOf(const SocketAddress& address) { return ntohs(address.port); }

int32_t StartSockets(uint16_t requestedVersion, uint16_t* grantedVersion) {
  if (win32::SocketStartFaultDue()) return kSystemNotReady;
  constexpr uint16_t kGranted = 0x0101;
  const unsigned major = requestedVersion & 0xFF;
  const unsigned minor = requestedVersion >> 8;
  if (grantedVersion != nullptr) *grantedVersion = kGranted;
  if (major < 1 || (major == 1 && minor < 1)) return kVersionNotSupported;
  if (!SystemStarted()) return kSystemNotReady;
  win32::Process().socketStarts.fetch_add(1);
  return 0;
}

int32_t StopSockets() {
  if (win32::DecrementIfPositive(win32::Process().socketStarts) <= 0) {
    SetLastSocketError(kNotInitialised);
    return kNotInitialised;
  }
  return 0;
}

SocketHandle OpenSocket(SocketType type) {
  if (win32::SocketFaultDue()) return kInvalidSocket;
  if (!SystemStarted()) {
    Fail(kSystemNotReady);
    return kInvalidSocket;
  }
  int systemType = 0;
  if (type == SocketType::Stream) {
    systemType = SOCK_STREAM;
  } else if (type == SocketType::Datagram) {
    systemType = SOCK_DGRAM;
  } else {
    Fail(kSocketTypeNotSupported);
    return kInvalidSocket;
  }
  // Not inherited by child processes (WSA_FLAG_NO_HANDLE_INHERIT).
  SOCKET socket = WSASocketW(AF_INET, systemType, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    FailWithSystem();
    return kInvalidSocket;
  }
  if (type == SocketType::Stream) {
    // No other socket may take a port this one binds (SO_REUSEADDR on
    // Windows would let one steal it); a port whose old connections linger
    // is bound all the same, as servers restart at once on Windows.
    BOOL on = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  } else {
    ReportPortUnreachable(socket, false);
  }
  SocketRef entry = win32::RegisterSocket(socket, type);
  return entry == nullptr ? kInvalidSocket : entry->handle;
}

int32_t CloseSocket(SocketHandle socket) {
  SocketRef entry = win32::RetireSocket(socket);
  if (entry == nullptr) return Fail(kNotSocket);
  // A thread working on the system socket itself (a library doing its own
  // I/O) is ended by the shutdown; the socket closes with its last user.
  // Only then: a shutdown sends the peer an orderly end where a close with
  // linger off must reset the connection.
  if (entry->exported.load() && entry->type == SocketType::Stream && !entry->borrowed)
    shutdown(entry->socket, SD_BOTH);
  return 0;
}

namespace {

// Adopting and borrowing: the entry of a socket another library made, with
// the state the system reports for it. The system socket goes into event
// selection, and so non-blocking, for good; the mode the layer shows is
// blocking, as an accepted socket's is.
SocketHandle TakeSystemSocket(int descriptor, bool borrowed) {
  if (descriptor == -1) {
    Fail(kNotSocket);
    return kInvalidSocket;
  }
  const auto socket = static_cast<SOCKET>(static_cast<uintptr_t>(static_cast<unsigned int>(descriptor)));
  auto refuse = [&](int32_t code) {
    if (!borrowed) closesocket(socket);
    Fail(code);
    return kInvalidSocket;
  };
  int systemType = 0;
  int length = sizeof systemType;
  if (getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&systemType), &length) != 0)
    return refuse(kNotSocket);
  if (systemType != SOCK_STREAM && systemType != SOCK_DGRAM) return refuse(kSocketTypeNotSupported);
  const SocketType type = systemType == SOCK_STREAM ? SocketType::Stream : SocketType::Datagram;
  sockaddr_in local{};
  length = sizeof local;
  const bool named = getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0;
  if (named && local.sin_family != AF_INET) return refuse(kAddressFamilyNotSupported);
  BOOL listening = FALSE;
  length = sizeof listening;
  if (getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &length) != 0)
    listening = FALSE;
  sockaddr_in remote{};
  length = sizeof remote;
  const bool connected = getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &length) == 0;
  SocketRef entry = win32::RegisterSocket(socket, type, borrowed);
  if (entry == nullptr) return kInvalidSocket;
  entry->listening.store(listening != FALSE);
  entry->bound.store(named && local.sin_port != 0);
  entry->connected.store(connected);
  return entry->handle;
}

}  // namespace

SocketHandle AdoptNativeDescriptor(int descriptor) {
  if (win32::SocketFaultDue()) {
    if (descriptor != -1) closesocket(static_cast<SOCKET>(static_cast<uintptr_t>(static_cast<unsigned int>(descriptor))));
    return kInvalidSocket;
  }
  return TakeSystemSocket(descriptor, false);
}

SocketHandle BorrowNativeDescriptor(int descriptor) {
  if (win32::SocketFaultDue()) return kInvalidSocket;
  return TakeSystemSocket(descriptor, true);
}

int32_t BindSocket(SocketHandle socket, const SocketAddress& local) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (!ValidFamily(local)) return Fail(kAddressFamilyNotSupported);
  sockaddr_in address = ToSystem(local);
  if (bind(entry->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return FailWithSystem();
  entry->bound.store(true);
  return 0;
}

int32_t ListenSocket(SocketHandle socket, int32_t backlog) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (entry->type != SocketType::Stream) return Fail(kOperationNotSupported);
  if (!entry->bound.load()) return Fail(kInvalidArgument);
  if (listen(entry->socket, backlog < 0 ? 0 : backlog) != 0) return FailWithSystem();
  entry->listening.store(true);
  return 0;
}

SocketHandle AcceptSocket(SocketHandle listener, SocketAddress* peer) {
  if (win32::SocketFaultDue()) return kInvalidSocket;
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
    int length = sizeof address;
    SOCKET accepted = accept(entry->socket, reinterpret_cast<sockaddr*>(&address), &length);
    if (accepted != INVALID_SOCKET) {
      // The accepted socket starts with the listener's event selection;
      // RegisterSocket gives it its own event.
      SocketRef fresh = win32::RegisterSocket(accepted, SocketType::Stream);
      if (fresh == nullptr) return kInvalidSocket;
      fresh->nonBlocking.store(entry->nonBlocking.load());
      fresh->receiveTimeoutMs.store(entry->receiveTimeoutMs.load());
      fresh->sendTimeoutMs.store(entry->sendTimeoutMs.load());
      fresh->bound.store(true);
      fresh->connected.store(true);
      if (peer != nullptr) *peer = FromSystem(address);
      return fresh->handle;
    }
    const int error = WSAGetLastError();
    // A close from another thread shows as an aborted call; the table's flag
    // is what says so.
    if (entry->closed.load()) {
      Fail(kNotSocket);
      return kInvalidSocket;
    }
    if (IsTransientAcceptError(error)) continue;
    if (error != WSAEWOULDBLOCK) {
      Fail(error);
      return kInvalidSocket;
    }
    if (entry->nonBlocking.load()) {
      Fail(kWouldBlock);
      return kInvalidSocket;
    }
    WaitOutcome outcome = win32::WaitForSocket(*entry, win32::kNoDeadline);
    if (outcome != WaitOutcome::Ready) {
      win32::FailWait(outcome, kTimedOut);
      return kInvalidSocket;
    }
  }
}

int32_t ConnectSocket(SocketHandle socket, const SocketAddress& remote) {
  return ConnectSocketWithin(socket, remote, kConnectTimeoutMs);
}

namespace {

// Where a connect under way stands: 1 connected, 0 still going, -1 failed
// with the last error set.
int ConnectState(const win32::SocketEntry& entry) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(entry.socket, &writable);
  FD_SET(entry.socket, &failed);
  timeval now{0, 0};
  if (select(0, nullptr, &writable, &failed, &now) == SOCKET_ERROR) {
    FailWithSystem();
    return -1;
  }
  if (FD_ISSET(entry.socket, &failed)) {
    int error = 0;
    int length = sizeof error;
    getsockopt(entry.socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    Fail(error != 0 ? error : kConnectionRefused);
    return -1;
  }
  return FD_ISSET(entry.socket, &writable) ? 1 : 0;
}

}  // namespace

int32_t ConnectSocketWithin(SocketHandle socket, const SocketAddress& remote, uint32_t timeoutMs) {
  if (timeoutMs == 0) timeoutMs = kConnectTimeoutMs;
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (!ValidFamily(remote)) return Fail(kAddressFamilyNotSupported);
  if (entry->listening.load()) return Fail(kInvalidArgument);
  sockaddr_in address = ToSystem(remote);

  if (entry->type == SocketType::Datagram) {
    if (connect(entry->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return FailWithSystem();
    entry->bound.store(true);
    entry->connected.store(true);
    ReportPortUnreachable(entry->socket, true);
    return 0;
  }

  if (connect(entry->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    entry->bound.store(true);
    entry->connected.store(true);
    return 0;
  }
  const int error = WSAGetLastError();
  if (error != WSAEWOULDBLOCK) return Fail(error);
  entry->bound.store(true);
  if (entry->nonBlocking.load()) return Fail(kWouldBlock);
  WaitOutcome outcome = win32::WaitForReadiness(*entry, true, win32::DeadlineAfter(timeoutMs));
  if (outcome != WaitOutcome::Ready) return win32::FailWait(outcome, kTimedOut);
  const int state = ConnectState(*entry);
  if (state < 0) return kSocketError;
  if (state == 0) return Fail(kTimedOut);  // ready yet neither connected nor failed: never seen
  entry->connected.store(true);
  return 0;
}

int32_t ShutdownSocket(SocketHandle socket, ShutdownHow how) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  int systemHow = 0;
  switch (how) {
    case ShutdownHow::Receive:
      systemHow = SD_RECEIVE;
      break;
    case ShutdownHow::Send:
      systemHow = SD_SEND;
      break;
    case ShutdownHow::Both:
      systemHow = SD_BOTH;
      break;
    default:
      return Fail(kInvalidArgument);
  }
  if (shutdown(entry->socket, systemHow) != 0) return FailWithSystem();
  if (how != ShutdownHow::Send) entry->receiveShut.store(true);
  if (how != ShutdownHow::Receive) entry->sendShut.store(true);
  return 0;
}

namespace {

using NameQuery = int(WSAAPI*)(SOCKET, sockaddr*, int*);
int32_t QueryName(SocketHandle socket, SocketAddress* out, NameQuery query, bool mustBeBound) {
  if (win32::SocketFaultDue()) return kSocketError;
  SocketRef entry = AcquireSocket(socket);
  if (entry == nullptr) return kSocketError;
  if (out == nullptr) return Fail(kBadAddress);
  sockaddr_in address{};
  int length = sizeof address;
  if (query(entry->socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return FailWithSystem();
  if (mustBeBound && address.sin_port == 0) return Fail(kInvalidArgument);
  *out = FromSystem(address);
  return 0;
}

}  // namespace

int32_t GetPeerAddress(SocketHandle socket, SocketAddress* peer) { return QueryName(socket, peer, getpeername, false); }

int32_t GetLocalAddress(SocketHandle socket, SocketAddress* local) {
  return QueryName(socket, local, getsockname, true);
}

}  // namespace plat
