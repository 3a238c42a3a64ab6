// The socket layer as every system has it, and the system calls it stands on.
//
// platform/common/ holds the logic of platform/sockets.h once: the
// never-reused handle table, the per-thread last error and blocking hook,
// the blocking calls built as "try the call, then wait on the socket's
// readiness and its wake object in slices of the hook's period", and the
// mapping of a close from another thread to kNotSocket. The system's part
// (platform/posix/ or platform/win32/) makes the system calls and turns
// their errors into WinSock numbers, through the functions of `native`
// declared here. No system header is needed to read this one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/internal.h"
#include "platform/sockets.h"

namespace plat::common {

// The system's own value for a socket: a descriptor or a SOCKET.
using NativeSocket = intptr_t;

// The sockaddr_in family number, the same on every system.
inline constexpr uint16_t kInternetFamily = 2;

// ---- Per-thread state ----------------------------------------------------------

// What a thread has of the socket layer: its last error (WSAGetLastError;
// later system calls must not overwrite it, so it is the layer's own), its
// blocking hook and the state of its one blocking call. Touched by its own
// thread only: the hook runs on the thread whose call waits, and
// CancelBlockingCall acts on the calling thread.
struct SocketThreadState {
  int32_t lastSocketError = 0;
  BlockingHook hook = nullptr;
  bool inBlockingCall = false;
  bool cancelRequested = false;
};

// Sets the calling thread's last error and returns kSocketError.
int32_t Fail(int32_t code);

// ---- Socket entries ------------------------------------------------------------

// One open socket. The table holds one reference from OpenSocket/AcceptSocket
// until CloseSocket; every call on the handle holds another for its
// duration. The system socket is closed when the last reference goes, so
// its number, which the system may hand out again at once, cannot reach
// another socket while any thread still works with it.
//
// The system's part extends the entry with what it needs to wait (its
// entries derive from this one) and makes and destroys them. Plain data:
// on Windows entries are shared by the copies of the layer in several DLLs.
struct SocketEntry {
  SocketHandle handle = 0;
  NativeSocket socket = -1;
  SocketType type = SocketType::Stream;
  std::atomic<int32_t> references{0};

  // Written by CloseSocket, read by every call in progress: a call that
  // fails or wakes with it set fails with kNotSocket, whatever the system
  // made of the close.
  std::atomic<bool> closed{false};
  // The mode the user chose (SetNonBlocking); inherited by accepted sockets.
  std::atomic<bool> nonBlocking{false};
  std::atomic<bool> listening{false};
  // Bound explicitly or implicitly (connect, sendto); a datagram receive on
  // an unbound socket fails as WinSock's does instead of waiting forever.
  std::atomic<bool> bound{false};
  std::atomic<bool> connected{false};
  // ShutdownSocket was called for that direction.
  std::atomic<bool> receiveShut{false};
  std::atomic<bool> sendShut{false};
  // A datagram receive has returned something on this socket.
  std::atomic<bool> gotDatagram{false};
  // NativeDescriptor handed the socket out: close shuts the connection
  // down first so that a thread working on it directly returns.
  std::atomic<bool> exported{false};
  // BorrowNativeDescriptor: the system socket is another library's, which
  // closes it; the entry neither closes nor shuts it down (DestroyEntry
  // only undoes what NewEntry set up on it). Set before the entry is
  // published.
  bool borrowed = false;
  // Time-outs of blocking receives and sends in milliseconds, 0 = none.
  std::atomic<uint32_t> receiveTimeoutMs{0};
  std::atomic<uint32_t> sendTimeoutMs{0};
  // Address reuse as the user set it on a stream socket, where the layer
  // keeps it instead of applying it (see OpenSocket).
  std::atomic<int32_t> reuseAddressSet{0};
};

// A counted reference to an entry. Releasing the last one destroys it.
class SocketRef {
 public:
  SocketRef() = default;
  explicit SocketRef(SocketEntry* entry) : entry_(entry) {}  // takes one reference
  SocketRef(const SocketRef& other);
  SocketRef& operator=(const SocketRef& other) = delete;
  SocketRef(SocketRef&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
  ~SocketRef();
  SocketEntry* get() const { return entry_; }
  SocketEntry* operator->() const { return entry_; }
  SocketEntry& operator*() const { return *entry_; }
  explicit operator bool() const { return entry_ != nullptr; }
  bool operator==(std::nullptr_t) const { return entry_ == nullptr; }

 private:
  SocketEntry* entry_ = nullptr;
};

// The table of live handles. Zero-filled it is an empty one but for
// `slots` and `slotCount`, which its maker sets. A handle lives in slot
// handle & (slotCount - 1); a handle whose slot is taken is passed over.
struct SocketTable {
  SocketHandle nextHandle;  // below kFirstSocketHandle in a fresh table: the start of the range
  int64_t live;
  uint32_t slotCount;  // a power of two
  SocketEntry** slots;
};

// Makes an entry for a new system socket and gives it a fresh handle. On
// failure the socket is closed, the last error set, and the result is null.
// A borrowed socket is left open on failure and by the entry.
SocketRef RegisterSocket(NativeSocket socket, SocketType type, bool borrowed = false);
// The entry of a live handle; null with kNotSocket set otherwise.
SocketRef AcquireSocket(SocketHandle handle);
// Takes the handle out of the table and wakes every waiter on it; the entry
// lives on until its last user lets go. Null when not live.
SocketRef RetireSocket(SocketHandle handle);

// The error a failed call on `entry` reports for the system's `code`:
// kNotSocket once the socket is closed (a close from another thread aborts
// calls with numbers of the system's choosing), and a refusal on a datagram
// socket as the reset WinSock reports for a port-unreachable answer.
int32_t ErrorOfCall(const SocketEntry& entry, int32_t code);

// ---- Waiting -------------------------------------------------------------------

inline constexpr int64_t kNoDeadline = -1;
// A deadline `timeoutMs` from now; 0 means none.
int64_t DeadlineAfter(uint32_t timeoutMs);

// The period of the blocking hook.
inline constexpr int kHookSliceMs = 50;

enum class Interest { Read, Write, Urgent };
// Retry: the caller tries its operation again after the wait, so a wait
// may end early. Readiness: the caller must know the socket's state (a
// connect under way, WaitForSocketReady).
enum class WaitPurpose { Retry, Readiness };
enum class WaitOutcome { Ready, TimedOut, Closed, Cancelled, Busy, Failed };

// Waits until the socket is ready for `interest` (errors and hang-ups count
// as ready), the socket is closed, the deadline passes, or the thread's
// blocking hook cancels the call; runs the hook every kHookSliceMs while it
// waits. Busy: the thread is already inside a blocking call (its hook made
// another one). Failed: the system's wait failed.
WaitOutcome WaitForSocket(SocketEntry& entry, Interest interest, WaitPurpose purpose, int64_t deadline);
// The WinSock error of an outcome other than Ready; `timedOut` is the number
// the caller reports for a deadline that passed.
int32_t FailWait(WaitOutcome outcome, int32_t timedOut);

// ---- The system's part -------------------------------------------------------------

namespace native {

int64_t MonotonicMilliseconds();

// The calling thread's state, made on first use.
SocketThreadState& CurrentSocketThread();

// The process's table and its lock (shared for lookups).
SocketTable& Sockets();
void LockSockets(bool exclusive);
void UnlockSockets(bool exclusive);

// StartSockets calls not yet matched by StopSockets.
std::atomic<int32_t>& SocketStarts();
// Readies the system's sockets for the process; false when it cannot.
bool StartSystem();

// Opens a system socket with the settings every socket of the type gets;
// 0, or the WinSock error.
int32_t Open(SocketType type, NativeSocket* socket);
// An entry for `socket` with what the system needs to wait on it; null
// when there is no room for one, the socket then closed unless borrowed.
SocketEntry* NewEntry(NativeSocket socket, SocketType type, bool borrowed);
// Closes the socket (a borrowed one: undoes what NewEntry set up on it) and
// what NewEntry made, and frees the entry.
void DestroyEntry(SocketEntry* entry);
// Wakes every wait on a socket whose `closed` has just been set, present
// and future.
void WakeWaiters(SocketEntry& entry);
// Ends the connection of an exported stream socket, so that a thread
// working on the system socket itself returns.
void EndExported(SocketEntry& entry);

// A socket another library made (AdoptNativeDescriptor,
// BorrowNativeDescriptor). The system socket a descriptor number names;
// false for the number that names none.
bool SocketOfDescriptor(int descriptor, NativeSocket* socket);
// Closes a system socket no entry holds.
void CloseUnheld(NativeSocket socket);
// The blocking mode the system socket has, as the layer's mode of a
// connection (a listener's is the layer's own).
bool SystemNonBlocking(NativeSocket socket);
// What a socket the layer now owns needs of it (not inherited by programs
// the process starts).
void TakeOwnership(NativeSocket socket);
// What the system socket of a listener taken over needs of it (the same as
// Listen gives it).
void TakeListener(SocketEntry& entry);

// Every call below returns 0 or the WinSock number of the system's error.
int32_t Bind(SocketEntry& entry, const SocketAddress& local);
int32_t Listen(SocketEntry& entry, int32_t backlog);

enum class AcceptResult { Accepted, WouldBlock, Transient, Failed };
// Transient: a client that went away before it was accepted (that client's
// matter only: the accept goes on). Failed sets `error`.
AcceptResult TryAccept(SocketEntry& listener, NativeSocket* accepted, SocketAddress* peer, int32_t* error);
// Gives an accepted socket the listener's blocking mode.
void InheritMode(SocketEntry& accepted);

int32_t ConnectDatagram(SocketEntry& entry, const SocketAddress& remote);
enum class ConnectStart { Connected, InProgress, Failed };
ConnectStart StartConnect(SocketEntry& entry, const SocketAddress& remote, int32_t* error);
// After the socket became writable: 0 once connected, else the error.
int32_t FinishConnect(SocketEntry& entry);

int32_t Shutdown(SocketEntry& entry, ShutdownHow how);
// The WinSock number of the last system call on `entry` that failed (the
// calls of platform/common/socket_system.h).
int32_t LastError(const SocketEntry& entry);

// Without waiting: the count moved, or -1 with `error` set (kWouldBlock
// when nothing could be moved now). `flags` are WinSock's (known ones
// only). A receive into `from` fills it also when the datagram was too long
// (kMessageSize). A send never raises SIGPIPE.
int32_t TryReceive(SocketEntry& entry, void* buffer, int32_t length, int32_t flags, SocketAddress* from,
                   int32_t* error);
int32_t TrySend(SocketEntry& entry, const void* data, int32_t length, int32_t flags, const SocketAddress* to,
                int32_t* error);
// Whether a blocking receive waits before its first try (a datagram socket
// that has had nothing yet, where a try would mostly find nothing).
bool WaitsBeforeFirstReceive(const SocketEntry& entry);

// Options at the system's `level` and `name` (platform/common/socket_system.h).
int32_t SetOption(SocketEntry& entry, SocketOption option, int level, int name, int32_t value);
int32_t GetOption(SocketEntry& entry, SocketOption option, int level, int name, int32_t* value);
int32_t SetLinger(SocketEntry& entry, bool enabled, int32_t seconds);
int32_t BytesAvailable(SocketEntry& entry, uint32_t* count);
// Sets the user's blocking mode (`nonBlocking`) and what the system's
// socket needs of it.
int32_t SetMode(SocketEntry& entry, bool nonBlocking);

// The WinSock number of an error of getaddrinfo or getnameinfo.
int32_t ResolverErrorOf(int error);

// Called before and after one WaitForSocket.
void BeginWait(SocketEntry& entry);
void EndWait(SocketEntry& entry);
// The longest slice of a wait without a hook, -1 for none: the system's
// wait sees neither a close nor the deadline by itself otherwise.
int QuietSliceMs(const SocketEntry& entry, WaitPurpose purpose);
// Whether a slice that ended with nothing sends the caller back to try
// (the system's readiness signal may have gone to another waiter).
bool RetriesAfterQuietSlice(WaitPurpose purpose);
enum class SliceResult { Ready, Quiet, Woken, Interrupted, Failed };
// One wait of at most `sliceMs` (-1: no limit) on the socket and its wake
// object. Woken: the wake object fired. Interrupted: look again at once.
SliceResult WaitSlice(SocketEntry& entry, Interest interest, WaitPurpose purpose, int sliceMs);

}  // namespace native

}  // namespace plat::common
