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
using common::SameNameIgnoringCase;
using common::SocketFaultDue;
using common::SocketStartFaultDue;
using common::ThreadStartFaultDue;

// ---- Socket entries ------------------------------------------------------------

// One open socket. The table holds one reference from OpenSocket/AcceptSocket
// until CloseSocket; every call on the handle holds another for its duration.
// The descriptors are closed by the destructor, i.e. when the last reference
// goes, so a descriptor number cannot be reused by the system while any thread
// still works with it.
//
// The descriptor is in the system's blocking mode unless the user asked for
// non-blocking mode, except a listener's, which is always non-blocking so that
// an accept can never wait inside the kernel where close cannot reach it. The
// I/O paths never rely on the mode: they poll, then call with MSG_DONTWAIT.
struct SocketEntry {
  SocketEntry(SocketHandle handle, int fd, SocketType type) : handle(handle), fd(fd), type(type) {}
  ~SocketEntry();
  SocketEntry(const SocketEntry&) = delete;
  SocketEntry& operator=(const SocketEntry&) = delete;

  const SocketHandle handle;
  const int fd;
  const SocketType type;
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

  // Written by CloseSocket, read by every call in progress.
  std::atomic<bool> closed{false};
  // The mode the user chose (SetNonBlocking); inherited by accepted sockets.
  std::atomic<bool> nonBlocking{false};
  std::atomic<bool> listening{false};
  // Bound explicitly or implicitly (connect, sendto); a datagram receive on
  // an unbound socket fails as WinSock's does instead of waiting forever.
  std::atomic<bool> bound{false};
  // ShutdownSocket was called for that direction.
  std::atomic<bool> receiveShut{false};
  std::atomic<bool> sendShut{false};
  // A datagram receive has returned something on this socket.
  std::atomic<bool> gotDatagram{false};
  // NativeDescriptor handed the descriptor out: close shuts the connection
  // down first so that a thread blocked on the raw descriptor returns.
  std::atomic<bool> exported{false};
  // BorrowNativeDescriptor: the descriptor is another library's, which
  // closes it; the entry neither closes nor shuts it down. Set before the
  // entry is published.
  bool borrowed = false;
  // Time-outs of blocking receives and sends in milliseconds, 0 = none.
  std::atomic<uint32_t> receiveTimeoutMs{0};
  std::atomic<uint32_t> sendTimeoutMs{0};
  // What the user set for options the layer keeps itself or that the system
  // reports differently (it doubles buffer sizes); -1 = never set.
  std::atomic<int32_t> receiveBufferSet{-1};
  std::atomic<int32_t> sendBufferSet{-1};
  std::atomic<int32_t> reuseAddressSet{0};
  // Serialises changes of the descriptor's O_NONBLOCK flag (SetNonBlocking
  // against the non-blocking connect).
  std::mutex modeLock;
};
using SocketRef = std::shared_ptr<SocketEntry>;

// Makes an entry for a new descriptor and gives it a fresh handle. On failure
// the descriptor is closed, the last error set, and the result is null.
// A borrowed descriptor is left open on failure and by the entry.
SocketRef RegisterSocket(int fd, SocketType type, bool borrowed = false);
// The entry of a live handle; null with kNotSocket set otherwise.
SocketRef AcquireSocket(SocketHandle handle);
// Takes the handle out of the table and wakes every waiter on it; the entry
// itself lives on until its last user lets go. Null when not live.
SocketRef RetireSocket(SocketHandle handle);
// The wake descriptor of a stream socket, made by the first caller; -1 when
// the system has none to give (out of descriptors). A close that came before
// the descriptor was in place is seen by the caller's next look at `closed`.
int WakeDescriptorOf(SocketEntry& entry);

// ---- Errors ----------------------------------------------------------------------

// The WinSock number for a system error of a socket of `type`.
int32_t WinSockErrorOf(int error, SocketType type);
// Sets the calling thread's last error and returns kSocketError.
int32_t Fail(int32_t code);
// Sets the last error from errno.
int32_t FailWithErrno(const SocketEntry& entry);

// ---- Waiting -------------------------------------------------------------------

inline constexpr int64_t kNoDeadline = -1;
// A deadline `timeoutMs` from now; 0 means none.
int64_t DeadlineAfter(uint32_t timeoutMs);

enum class WaitOutcome { Ready, TimedOut, Closed, Cancelled, Busy, Failed };
// Waits until the socket's descriptor has one of `events` (POLLIN/POLLOUT;
// errors and hang-ups count as ready), the socket is closed, the deadline
// passes, or the thread's blocking hook cancels the call. Runs the hook about
// every kHookSliceMs while it waits. Busy: the thread is already inside a
// blocking call (its hook made another one). Failed: poll itself failed
// (out of memory).
WaitOutcome WaitForSocket(SocketEntry& entry, short events, int64_t deadline);
// The WinSock error of an outcome other than Ready; `timedOut` is the number
// the caller reports for a deadline that passed.
int32_t FailWait(WaitOutcome outcome, int32_t timedOut);

inline constexpr int kHookSliceMs = 50;

// ---- Addresses ---------------------------------------------------------------------

sockaddr_in ToSystem(const SocketAddress& address);
SocketAddress FromSystem(const sockaddr_in& address);

// ---- Descriptors -------------------------------------------------------------------

// Sets or clears O_NONBLOCK; false with errno set when fcntl fails.
bool SetDescriptorNonBlocking(int fd, bool nonBlocking);

}  // namespace plat::posix
