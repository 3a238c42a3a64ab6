// The system's part of the socket table and of the waits of blocking calls:
// entries with their network and wake events, the per-thread state in the
// process-wide record, and the waits on events and select.
#include <new>

#include "platform/win32/internal.h"

namespace plat::win32 {

namespace {

// Without a hook a wait still looks again this often, since the one
// auto-reset network event of a socket wakes one waiter of several.
constexpr int kQuietSliceMs = 200;

}  // namespace

}  // namespace plat::win32

namespace plat::common::native {

using win32::Native;

SocketThreadState& CurrentSocketThread() { return win32::CurrentThread().socket; }

SocketTable& Sockets() { return win32::Process().sockets; }

void LockSockets(bool exclusive) {
  SRWLOCK* lock = &win32::Process().socketLock;
  exclusive ? AcquireSRWLockExclusive(lock) : AcquireSRWLockShared(lock);
}

void UnlockSockets(bool exclusive) {
  SRWLOCK* lock = &win32::Process().socketLock;
  exclusive ? ReleaseSRWLockExclusive(lock) : ReleaseSRWLockShared(lock);
}

int64_t MonotonicMilliseconds() { return win32::MonotonicMilliseconds(); }

SocketEntry* NewEntry(NativeSocket socket, SocketType type, bool borrowed) {
  const SOCKET system = static_cast<SOCKET>(socket);
  HANDLE networkEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(win32::SocketEntry));
  const long events = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
  if (networkEvent == nullptr || wakeEvent == nullptr || memory == nullptr ||
      WSAEventSelect(system, networkEvent, events) != 0) {
    if (!borrowed) closesocket(system);
    if (networkEvent != nullptr) CloseHandle(networkEvent);
    if (wakeEvent != nullptr) CloseHandle(wakeEvent);
    if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
    return nullptr;
  }
  auto* entry = new (memory) win32::SocketEntry{};
  entry->socket = socket;
  entry->type = type;
  entry->networkEvent = networkEvent;
  entry->wakeEvent = wakeEvent;
  return entry;
}

void DestroyEntry(SocketEntry* entry) {
  win32::SocketEntry* own = &Native(*entry);
  // A borrowed socket is its owner's to close: it only leaves the event
  // selection NewEntry put it in.
  if (own->borrowed)
    WSAEventSelect(win32::SystemSocket(*own), nullptr, 0);
  else
    closesocket(win32::SystemSocket(*own));
  CloseHandle(own->networkEvent);
  CloseHandle(own->wakeEvent);
  own->~SocketEntry();
  HeapFree(GetProcessHeap(), 0, own);
}

void WakeWaiters(SocketEntry& entry) { SetEvent(Native(entry).wakeEvent); }

void BeginWait(SocketEntry&) {}
void EndWait(SocketEntry&) {}

// Neither wait sees the deadline by itself, and select sees no close.
int QuietSliceMs(const SocketEntry&, WaitPurpose purpose) {
  return purpose == WaitPurpose::Retry ? win32::kQuietSliceMs : kHookSliceMs;
}

bool RetriesAfterQuietSlice(WaitPurpose purpose) { return purpose == WaitPurpose::Retry; }

SliceResult WaitSlice(SocketEntry& entry, Interest interest, WaitPurpose purpose, int sliceMs) {
  win32::SocketEntry& own = Native(entry);
  const DWORD slice = sliceMs < 0 ? INFINITE : static_cast<DWORD>(sliceMs);
  if (purpose == WaitPurpose::Retry) {
    // The operation's own try tells what the event meant; a try that would
    // block is also what re-arms FD_WRITE.
    const HANDLE events[2] = {own.networkEvent, own.wakeEvent};
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, slice);
    if (woken == WAIT_OBJECT_0 + 1) return SliceResult::Woken;
    if (woken == WAIT_FAILED) return SliceResult::Failed;
    return woken == WAIT_TIMEOUT ? SliceResult::Quiet : SliceResult::Ready;
  }
  const SOCKET socket = win32::SystemSocket(own);
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket, &ready);
  FD_SET(socket, &failed);
  timeval time{0, static_cast<long>(sliceMs * 1000)};
  timeval* limit = sliceMs < 0 ? nullptr : &time;
  const int found = interest == Interest::Write ? select(0, nullptr, &ready, &failed, limit)
                                                : select(0, &ready, nullptr, &failed, limit);
  if (found == SOCKET_ERROR) return SliceResult::Failed;
  // An error on the socket counts as ready: the next call reports it.
  return found > 0 ? SliceResult::Ready : SliceResult::Quiet;
}

}  // namespace plat::common::native

namespace plat {

bool DispatchThreadMessage() {
  MSG message;
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return true;
}

}  // namespace plat
