// The system's part of sending and receiving: one try. The socket is
// non-blocking for good, so no try waits; a try that would block is also
// what re-arms the socket's FD_WRITE event.
#include "platform/common/socket_system.h"
#include "platform/win32/internal.h"

namespace plat::common::native {

using win32::SystemSocket;

// The flags of WinSock 1.1 are the system's own.
int32_t TryReceive(SocketEntry& entry, void* buffer, int32_t length, int32_t flags, SocketAddress* from,
                   int32_t* error) {
  sockaddr_in address{};
  int addressLength = sizeof address;
  const int received = from != nullptr ? recvfrom(SystemSocket(entry), static_cast<char*>(buffer), length, flags,
                                                  reinterpret_cast<sockaddr*>(&address), &addressLength)
                                       : recv(SystemSocket(entry), static_cast<char*>(buffer), length, flags);
  const int failure = received == SOCKET_ERROR ? WSAGetLastError() : 0;
  // WinSock filled the buffer with the start of a datagram too long for it.
  if (from != nullptr && (received != SOCKET_ERROR || failure == WSAEMSGSIZE)) {
    from->family = AF_INET;
    from->port = address.sin_port;
    from->address = address.sin_addr.s_addr;
  }
  if (received != SOCKET_ERROR) return received;
  *error = failure == WSAEWOULDBLOCK ? kWouldBlock : failure;
  return -1;
}

int32_t TrySend(SocketEntry& entry, const void* data, int32_t length, int32_t flags, const SocketAddress* to,
                int32_t* error) {
  sockaddr_in address{};
  if (to != nullptr) address = common::ToSystem(*to);
  const char* bytes = static_cast<const char*>(data);
  const int result = to != nullptr ? sendto(SystemSocket(entry), bytes, length, flags,
                                            reinterpret_cast<sockaddr*>(&address), sizeof address)
                                   : send(SystemSocket(entry), bytes, length, flags);
  if (result != SOCKET_ERROR) return result;
  const int failure = WSAGetLastError();
  *error = failure == WSAEWOULDBLOCK ? kWouldBlock : failure;
  return -1;
}

// The socket's network event says when data comes; a first try costs
// nothing more than the wait.
bool WaitsBeforeFirstReceive(const SocketEntry&) { return false; }

}  // namespace plat::common::native
