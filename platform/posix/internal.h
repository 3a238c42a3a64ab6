// Private helpers shared by the POSIX files of the platform layer.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/common/internal.h"
#include "platform/common/socket_layer.h"
#include "platform/sockets.h"

namespace plat::posix {

// ---- Text and clocks ---------------------------------------------------------

// Library text is Latin-1 bytes; every byte is the code point of the same
// value, so the conversion cannot fail.
std::string Latin1ToUtf8(const char* latin1);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

// Milliseconds of the monotonic clock, full width (TickCount wraps).
int64_t MonotonicMilliseconds();

// ---- Waiting on a condition -----------------------------------------------------

// Waits on `signal` until `ready` holds, for at most `timeoutMs`, or without
// a limit for kWaitForever (the value of threads.h; every timed wait of the
// layer takes the same convention). The result of `ready` at the end.
template <typename Guard, typename Predicate>
bool WaitFor(std::condition_variable& signal, Guard& guard, uint32_t timeoutMs, Predicate ready) {
  if (timeoutMs == 0xFFFFFFFFu) {
    signal.wait(guard, ready);
    return true;
  }
  return signal.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
}

// ---- Shared helpers (platform/common/internal.h) ----------------------------------

using common::AllocationFaultDue;
using common::DecrementIfPositive;

// ---- Socket entries ------------------------------------------------------------

// The system's part of an open socket (platform/common/socket_layer.h).
//
// The descriptor is in the system's blocking mode unless the user asked for
// non-blocking mode, except a listener's, which is always non-blocking so that
// an accept can never wait inside the kernel where close cannot reach it. The
// I/O paths never rely on the mode: they poll, then call with MSG_DONTWAIT.
struct SocketEntry : common::SocketEntry {
  explicit SocketEntry(int fd) : fd(fd) { socket = fd; }
  SocketEntry(const SocketEntry&) = delete;
  SocketEntry& operator=(const SocketEntry&) = delete;

  const int fd;
  // A stream socket's waits are woken by an eventfd that CloseSocket
  // signals and nobody drains: once closed, every wait on the socket,
  // present and future, sees it readable and gives up. Made at the socket's
  // first wait (WakeDescriptorOf), so that a socket that never waits costs
  // one descriptor only; -1 until then.
  std::atomic<int> wakeFd{-1};
  // A datagram socket needs no wake descriptor: the system wakes every wait
  // on a socket that is shut down, an unconnected datagram socket too, and
  // a datagram socket has no connection that a shutdown would end. Close
  // shuts it down when a wait is under way: these are the waits in progress.
  std::atomic<int32_t> datagramWaits{0};
  // What the user set for the buffer sizes, which the system reports
  // doubled; -1 = never set.
  std::atomic<int32_t> receiveBufferSet{-1};
  std::atomic<int32_t> sendBufferSet{-1};
  // Serialises changes of the descriptor's O_NONBLOCK flag (SetNonBlocking
  // against the non-blocking connect).
  std::mutex modeLock;
};

inline SocketEntry& Native(common::SocketEntry& entry) { return static_cast<SocketEntry&>(entry); }
inline const SocketEntry& Native(const common::SocketEntry& entry) { return static_cast<const SocketEntry&>(entry); }

// ---- Errors ----------------------------------------------------------------------

// The WinSock number for a system error of a socket of `type`.
int32_t WinSockErrorOf(int error, SocketType type);
// For the system's own extras beside the layer's calls (a socket that
// comes from elsewhere is registered as OpenSocket's are).
using common::AcquireSocket;
using common::Fail;
using common::RegisterSocket;
using common::SocketFaultDue;
using common::SocketRef;
// The WinSock number for errno on `entry`.
int32_t ErrnoError(const SocketEntry& entry);

// ---- Addresses ---------------------------------------------------------------------

// ---- Descriptors -------------------------------------------------------------------

// Sets or clears O_NONBLOCK; false with errno set when fcntl fails.
bool SetDescriptorNonBlocking(int fd, bool nonBlocking);

}  // namespace plat::posix
