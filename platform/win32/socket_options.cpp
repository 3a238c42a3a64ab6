// The system's part of socket options, linger, FIONREAD and the blocking mode.
#include "platform/win32/internal.h"

namespace plat::common::native {

using win32::SystemError;
using win32::SystemSocket;

int32_t SetOption(SocketEntry& entry, SocketOption, int level, int name, int32_t value) {
  int systemValue = value;
  if (setsockopt(SystemSocket(entry), level, name, reinterpret_cast<const char*>(&systemValue), sizeof systemValue) !=
      0)
    return SystemError();
  return 0;
}

int32_t GetOption(SocketEntry& entry, SocketOption, int level, int name, int32_t* value) {
  int systemValue = 0;
  int length = sizeof systemValue;
  if (getsockopt(SystemSocket(entry), level, name, reinterpret_cast<char*>(&systemValue), &length) != 0)
    return SystemError();
  *value = systemValue;
  return 0;
}

int32_t SetLinger(SocketEntry& entry, bool enabled, int32_t seconds) {
  linger value{static_cast<u_short>(enabled ? 1 : 0), static_cast<u_short>(seconds)};
  if (setsockopt(SystemSocket(entry), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value), sizeof value) != 0)
    return SystemError();
  return 0;
}

int32_t BytesAvailable(SocketEntry& entry, uint32_t* count) {
  u_long available = 0;
  if (ioctlsocket(SystemSocket(entry), FIONREAD, &available) != 0) return SystemError();
  *count = static_cast<uint32_t>(available);
  return 0;
}

// The system socket stays non-blocking (WSAEventSelect made it so for
// good); the mode is the layer's.
int32_t SetMode(SocketEntry& entry, bool nonBlocking) {
  entry.nonBlocking.store(nonBlocking);
  return 0;
}

}  // namespace plat::common::native
