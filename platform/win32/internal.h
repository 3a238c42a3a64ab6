// Private helpers shared by the Win32 files of the platform layer.
//
// Every DLL of ours and every program links its own static copy of the
// layer (platform/CMakeLists.txt says why), yet the libraries hand each
// other sockets, blocks and spin-lock words. What must be one per process
// therefore lives in one ProcessState, made by the first copy that asks and
// found by the others by name (process_state.cpp). It holds plain data
// (atomics, SRW locks, system handles, pointers into the process heap); the
// only code reached through it is the program's message box presenter and
// a thread's blocking hook, both of whose owners outlive their use, so a
// library's copy may be unloaded while the others go on.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/common/internal.h"
#include "platform/sockets.h"

namespace plat::win32 {

using common::AllocationFaultDue;
using common::DecrementIfPositive;
using common::SameNameIgnoringCase;
using common::SocketFaultDue;
using common::SocketStartFaultDue;
using common::ThreadStartFaultDue;

// ---- Per-thread record ------------------------------------------------------------

// The state a thread has in the layer, the same whichever copy it calls:
// its number, its last socket error and its blocking hook. Kept in the
// process heap behind one TLS slot of the ProcessState.
struct ThreadRecord {
  int32_t number = 0;
  int32_t lastSocketError = 0;
  BlockingHook hook = nullptr;
  bool inBlockingCall = false;
  bool cancelRequested = false;
};
// The calling thread's record, made on first use. Never null short of an
// empty heap, in which case the process is stopped: no caller could go on
// without its last error.
ThreadRecord& CurrentThread();
// Frees the calling thread's record and gives its number back, as the
// thread ends; quiet when it has none.
void ReleaseCurrentThread();

// ---- Socket entries ------------------------------------------------------------

// One open socket, in the process heap. The table holds one reference from
// OpenSocket/AcceptSocket until CloseSocket; every call on the handle holds
// another for its duration. The system socket and the events are closed
// when the last reference goes, so the SOCKET value (which Windows hands
// out again at once) cannot reach another socket while any thread works
// with it.
//
// The socket is in WSAEventSelect mode from the start, and so non-blocking
// for good; the blocking mode the user sees is the layer's `nonBlocking`.
// Every call tries the operation, and a blocking one that would block waits
// on `networkEvent` and `wakeEvent` and tries again.
struct SocketEntry {
  SocketHandle handle;
  SOCKET socket;
  HANDLE networkEvent;  // auto-reset: what WSAEventSelect signals
  HANDLE wakeEvent;     // manual-reset, set once by CloseSocket, never reset
  SocketType type;
  std::atomic<int32_t> references;

  std::atomic<bool> closed;
  std::atomic<bool> nonBlocking;
  std::atomic<bool> listening;
  std::atomic<bool> bound;
  std::atomic<bool> connected;
  std::atomic<bool> receiveShut;
  std::atomic<bool> sendShut;
  std::atomic<uint32_t> receiveTimeoutMs;
  std::atomic<uint32_t> sendTimeoutMs;
  std::atomic<int32_t> reuseAddressSet;
  // NativeDescriptor handed the socket out: close shuts the connection
  // down first so that a thread working on it directly returns.
  std::atomic<bool> exported;
};

// A counted reference to an entry; copies of the layer in other DLLs hold
// the same kind. Releasing the last one closes the socket.
class SocketRef {
 public:
  SocketRef() = default;
  explicit SocketRef(SocketEntry* entry) : entry_(entry) {}  // takes one reference
  SocketRef(const SocketRef& other);
  SocketRef& operator=(const SocketRef& other) = delete;
  SocketRef(SocketRef&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }
  ~SocketRef();
  SocketEntry* operator->() const { return entry_; }
  SocketEntry& operator*() const { return *entry_; }
  explicit operator bool() const { return entry_ != nullptr; }
  bool operator==(std::nullptr_t) const { return entry_ == nullptr; }

 private:
  SocketEntry* entry_ = nullptr;
};

// Makes an entry for a new system socket and gives it a fresh handle. On
// failure the socket is closed, the last error set, and the result is null.
SocketRef RegisterSocket(SOCKET socket, SocketType type);
// The entry of a live handle; null with kNotSocket set otherwise.
SocketRef AcquireSocket(SocketHandle handle);
// Takes the handle out of the table and wakes every waiter on it; the entry
// lives on until its last user lets go. Null when not live.
SocketRef RetireSocket(SocketHandle handle);
int64_t LiveSockets();

// ---- Errors ----------------------------------------------------------------------

// Sets the calling thread's last error and returns kSocketError.
int32_t Fail(int32_t code);
// Sets the last error from WSAGetLastError.
int32_t FailWithSystem();

// ---- Waiting -------------------------------------------------------------------

inline constexpr int64_t kNoDeadline = -1;
int64_t MonotonicMilliseconds();
// A deadline `timeoutMs` from now; 0 means none.
int64_t DeadlineAfter(uint32_t timeoutMs);

enum class WaitOutcome { Ready, TimedOut, Closed, Cancelled, Busy, Failed };
// Waits until the socket's network event fires (the caller then tries its
// operation again), the socket is closed, the deadline passes, or the
// thread's blocking hook cancels the call. Runs the hook about every
// kHookSliceMs while it waits. A return of Ready promises nothing: the
// caller's try decides.
WaitOutcome WaitForSocket(const SocketEntry& entry, int64_t deadline);
// Waits with select until the socket is readable or writable (an error on
// it counts as ready), in slices of kHookSliceMs so that a close from
// another thread and the hook are seen: for the waits that must know the
// socket's state rather than try an operation (a connect under way, the
// readiness wait), where the network event would not say it.
WaitOutcome WaitForReadiness(const SocketEntry& entry, bool writable, int64_t deadline);
int32_t FailWait(WaitOutcome outcome, int32_t timedOut);

inline constexpr int kHookSliceMs = 50;
// Without a hook a wait still looks again this often, since the one
// auto-reset network event of a socket wakes one waiter of several.
inline constexpr int kQuietSliceMs = 200;

// ---- Text ----------------------------------------------------------------------------

// Latin-1 library text widened to UTF-16 by value, for the wide calls.
std::wstring WideFromLatin1(const char* latin1);
std::string Utf8FromWide(const wchar_t* text);

// ---- The process-wide state ---------------------------------------------------------

inline constexpr uint32_t kSocketSlots = 1u << 16;
inline constexpr int32_t kMaxThreadNumbers = 1 << 15;

// Zero-filled memory is a ready ProcessState but for `threadSlot`, which
// its maker sets before publishing it.
struct ProcessState {
  common::FaultState faults;
  std::atomic<int64_t> liveBlocks;
  std::atomic<int32_t> socketStarts;
  DWORD threadSlot;  // TLS index of the ThreadRecord
  // The message box presenter of the program, installed by its own copy
  // (SetMessageBoxPresenter): the one pointer into a copy's code, that of
  // the program, which lives as long as the process. Null for MessageBoxW.
  std::atomic<void (*)(intptr_t owner, const char16_t* text, const char16_t* caption)> presenter;

  // The message windows our programs make (CreateMessageWindow), with the
  // messages posted to each and not taken yet: found without a call to the
  // window system, which a busy queue would pay on every post.
  struct MessageWindow {
    std::atomic<HWND> window;
    std::atomic<int64_t> pending;
  };
  MessageWindow messageWindows[64];

  SRWLOCK numberLock;
  uint32_t numbersInUse[kMaxThreadNumbers / 32];  // guarded by numberLock; bit n-1 is number n

  SRWLOCK socketLock;
  SocketHandle nextHandle;         // guarded by socketLock
  int64_t liveSockets;             // guarded by socketLock
  SocketEntry* slots[kSocketSlots];  // guarded by socketLock; handle & (kSocketSlots - 1)
};

ProcessState& Process();

}  // namespace plat::win32
