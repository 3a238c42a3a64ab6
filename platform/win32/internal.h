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
#include <windows.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/common/internal.h"
#include "platform/common/module_layer.h"
#include "platform/common/socket_layer.h"
#include "platform/sockets.h"

namespace plat::win32 {

using common::AllocationFaultDue;

// ---- Per-thread record ------------------------------------------------------------

// The state a thread has in the layer, the same whichever copy it calls:
// its number, its socket state (last error, blocking hook) and its last
// module failure. Kept in the process heap behind one TLS slot of the
// ProcessState. Plain data: its end runs nothing but the free.
struct ThreadRecord {
  int32_t number = 0;
  common::SocketThreadState socket;
  common::ModuleThreadState module;
  // The copy of the layer that made the record, and frees it as the thread
  // ends (process_state.cpp).
  const void* owner = nullptr;
};
// The calling thread's record, made on first use. Never null short of an
// empty heap, in which case the process is stopped: no caller could go on
// without its last error.
ThreadRecord& CurrentThread();

// ---- Socket entries ------------------------------------------------------------

// The system's part of an open socket (platform/common/socket_layer.h), in
// the process heap.
//
// The socket is in WSAEventSelect mode from the start, and so non-blocking
// for good; the blocking mode the user sees is the layer's `nonBlocking`.
// Every call tries the operation, and a blocking one that would block waits
// on `networkEvent` and `wakeEvent` and tries again.
struct SocketEntry : common::SocketEntry {
  HANDLE networkEvent = nullptr;  // auto-reset: what WSAEventSelect signals
  HANDLE wakeEvent = nullptr;     // manual-reset, set once by CloseSocket, never reset
};

inline SocketEntry& Native(common::SocketEntry& entry) { return static_cast<SocketEntry&>(entry); }
inline const SocketEntry& Native(const common::SocketEntry& entry) { return static_cast<const SocketEntry&>(entry); }

// The system socket of an entry.
inline SOCKET SystemSocket(const common::SocketEntry& entry) { return static_cast<SOCKET>(entry.socket); }

// ---- Errors ----------------------------------------------------------------------

// For the system's own extras beside the layer's calls (a socket that
// comes from elsewhere is registered as OpenSocket's are).
using common::AcquireSocket;
using common::Fail;
using common::RegisterSocket;
using common::SocketFaultDue;
using common::SocketRef;
// WSAGetLastError, kNetworkDown when the system says nothing.
int32_t SystemError();

// Starts the system's WinSock once for the process; false when it cannot.
bool SystemStarted();

// ---- Clock -------------------------------------------------------------------------

int64_t MonotonicMilliseconds();

// ---- Text ----------------------------------------------------------------------------

// Latin-1 library text widened to UTF-16 by value, for the wide calls.
std::wstring WideFromLatin1(const char* latin1);
std::string Utf8FromWide(const wchar_t* text);

// ---- The process-wide state ---------------------------------------------------------

inline constexpr uint32_t kSocketSlots = 1u << 16;
inline constexpr int32_t kMaxThreadNumbers = 1 << 15;

// Zero-filled memory is a ready ProcessState but for `threadSlot` and the
// socket table's slots, which its maker sets before publishing it.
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
  common::SocketTable sockets;                     // guarded by socketLock
  common::SocketEntry* socketSlots[kSocketSlots];  // sockets.slots; guarded by socketLock
};

ProcessState& Process();

}  // namespace plat::win32
