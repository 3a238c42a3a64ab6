// The system's part of opening, naming, connecting and closing sockets, and
// of the layer's start.
#include "platform/common/socket_system.h"
#include "platform/win32/internal.h"
// After winsock2.h, which it needs.
#include <mstcpip.h>

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

#include <atomic>

namespace plat::win32 {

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

int32_t SystemError() {
  const int error = WSAGetLastError();
  return error == 0 ? kNetworkDown : error;
}

namespace {

// Errors of accept for a client that went away before it was accepted: they
// concern that client only, so the accept goes on to the next one.
bool IsTransientAcceptError(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETDOWN || error == WSAEHOSTUNREACH ||
         error == WSAENETUNREACH;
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

}  // namespace plat::win32

namespace plat::common::native {

using win32::SystemError;
using win32::SystemSocket;

std::atomic<int32_t>& SocketStarts() { return win32::Process().socketStarts; }

bool StartSystem() { return win32::SystemStarted(); }

int32_t Open(SocketType type, NativeSocket* socket) {
  if (!win32::SystemStarted()) return kSystemNotReady;
  // Not inherited by child processes (WSA_FLAG_NO_HANDLE_INHERIT).
  const SOCKET made = WSASocketW(AF_INET, type == SocketType::Stream ? SOCK_STREAM : SOCK_DGRAM, 0, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (made == INVALID_SOCKET) return SystemError();
  if (type == SocketType::Stream) {
    // No other socket may take a port this one binds (SO_REUSEADDR on
    // Windows would let one steal it); a port whose old connections linger
    // is bound all the same, as servers restart at once on Windows.
    BOOL on = TRUE;
    setsockopt(made, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  } else {
    win32::ReportPortUnreachable(made, false);
  }
  *socket = static_cast<NativeSocket>(made);
  return 0;
}

bool SocketOfDescriptor(int descriptor, NativeSocket* socket) {
  if (descriptor == -1) return false;
  // SOCKET values (kernel handles) fit in 32 bits; the number is unsigned.
  const auto system = static_cast<SOCKET>(static_cast<uintptr_t>(static_cast<unsigned int>(descriptor)));
  *socket = static_cast<NativeSocket>(system);
  return true;
}

void CloseUnheld(NativeSocket socket) { closesocket(static_cast<SOCKET>(socket)); }

// The system cannot report a socket's mode. NewEntry's event selection
// makes it non-blocking for good; the mode the layer shows is blocking, as
// an accepted socket's is.
bool SystemNonBlocking(NativeSocket) { return false; }

// Nothing here: the socket keeps the settings its maker gave it.
void TakeOwnership(NativeSocket) {}

// Event selection already made the system socket non-blocking.
void TakeListener(SocketEntry&) {}

void EndExported(SocketEntry& entry) { shutdown(SystemSocket(entry), SD_BOTH); }

int32_t Bind(SocketEntry& entry, const SocketAddress& local) {
  sockaddr_in address = common::ToSystem(local);
  if (bind(SystemSocket(entry), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return SystemError();
  return 0;
}

int32_t Listen(SocketEntry& entry, int32_t backlog) {
  if (listen(SystemSocket(entry), backlog) != 0) return SystemError();
  return 0;
}

AcceptResult TryAccept(SocketEntry& listener, NativeSocket* accepted, SocketAddress* peer, int32_t* error) {
  sockaddr_in address{};
  int length = sizeof address;
  // The accepted socket starts with the listener's event selection;
  // NewEntry gives it its own event.
  const SOCKET made = accept(SystemSocket(listener), reinterpret_cast<sockaddr*>(&address), &length);
  if (made != INVALID_SOCKET) {
    *accepted = static_cast<NativeSocket>(made);
    *peer = common::FromSystem(address);
    return AcceptResult::Accepted;
  }
  const int failure = WSAGetLastError();
  if (win32::IsTransientAcceptError(failure)) return AcceptResult::Transient;
  if (failure == WSAEWOULDBLOCK) return AcceptResult::WouldBlock;
  *error = failure;
  return AcceptResult::Failed;
}

// The system socket stays non-blocking; the mode is the layer's alone.
void InheritMode(SocketEntry&) {}

int32_t ConnectDatagram(SocketEntry& entry, const SocketAddress& remote) {
  sockaddr_in address = common::ToSystem(remote);
  if (connect(SystemSocket(entry), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return SystemError();
  win32::ReportPortUnreachable(SystemSocket(entry), true);
  return 0;
}

ConnectStart StartConnect(SocketEntry& entry, const SocketAddress& remote, int32_t* error) {
  sockaddr_in address = common::ToSystem(remote);
  if (connect(SystemSocket(entry), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return ConnectStart::Connected;
  const int failure = WSAGetLastError();
  if (failure == WSAEWOULDBLOCK) return ConnectStart::InProgress;
  *error = failure;
  return ConnectStart::Failed;
}

int32_t FinishConnect(SocketEntry& entry) {
  const SOCKET socket = SystemSocket(entry);
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  timeval now{0, 0};
  if (select(0, nullptr, &writable, &failed, &now) == SOCKET_ERROR) return SystemError();
  if (FD_ISSET(socket, &failed)) {
    int error = 0;
    int length = sizeof error;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return error != 0 ? error : kConnectionRefused;
  }
  // Ready yet neither connected nor failed: never seen.
  return FD_ISSET(socket, &writable) ? 0 : kTimedOut;
}

int32_t Shutdown(SocketEntry& entry, ShutdownHow how) {
  const int systemHow = how == ShutdownHow::Receive ? SD_RECEIVE : how == ShutdownHow::Send ? SD_SEND : SD_BOTH;
  if (shutdown(SystemSocket(entry), systemHow) != 0) return SystemError();
  return 0;
}

int32_t LastError(const SocketEntry&) { return win32::SystemError(); }

}  // namespace plat::common::native
