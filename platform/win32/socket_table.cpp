// The never-reused handle table, the per-thread last error and the waits of
// blocking calls.
#include <new>

#include "platform/fault_injection.h"
#include "platform/socket_wait.h"
#include "platform/win32/internal.h"

namespace plat::win32 {

namespace {

// Handles run from kFirstSocketHandle, a value no SOCKET is likely to have
// (a system socket passed where a handle belongs fails instead of working
// by chance), to kLastSocketHandle, and then start over, passing over every
// handle whose slot is still taken. A closed handle thus comes back only
// after the rest of the range has been given out since.
SocketHandle HandleAfter(SocketHandle handle) {
  return handle == kLastSocketHandle ? kFirstSocketHandle : handle + 1;
}

void Destroy(SocketEntry* entry) {
  if (entry->borrowed)
    WSAEventSelect(entry->socket, nullptr, 0);
  else
    closesocket(entry->socket);
  CloseHandle(entry->networkEvent);
  CloseHandle(entry->wakeEvent);
  entry->~SocketEntry();
  HeapFree(GetProcessHeap(), 0, entry);
}

void Release(SocketEntry* entry) {
  if (entry != nullptr && entry->references.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy(entry);
}

}  // namespace

SocketRef::SocketRef(const SocketRef& other) : entry_(other.entry_) {
  if (entry_ != nullptr) entry_->references.fetch_add(1, std::memory_order_relaxed);
}

SocketRef::~SocketRef() { Release(entry_); }

SocketRef RegisterSocket(SOCKET socket, SocketType type, bool borrowed) {
  HANDLE networkEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  void* memory = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(SocketEntry));
  const long events = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
  if (networkEvent == nullptr || wakeEvent == nullptr || memory == nullptr ||
      WSAEventSelect(socket, networkEvent, events) != 0) {
    if (!borrowed) closesocket(socket);
    if (networkEvent != nullptr) CloseHandle(networkEvent);
    if (wakeEvent != nullptr) CloseHandle(wakeEvent);
    if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
    Fail(kNoBufferSpace);
    return SocketRef();
  }
  auto* entry = new (memory) SocketEntry{};
  entry->socket = socket;
  entry->networkEvent = networkEvent;
  entry->wakeEvent = wakeEvent;
  entry->type = type;
  entry->borrowed = borrowed;
  entry->references.store(2);  // the table's and the caller's

  ProcessState& state = Process();
  AcquireSRWLockExclusive(&state.socketLock);
  // Zero in a fresh process state: the start of the range.
  if (state.nextHandle < kFirstSocketHandle) state.nextHandle = kFirstSocketHandle;
  // A slot still held by a live handle is passed over with its handle
  // number. Any kSocketSlots handles in a row have slots of their own, so
  // the search ends there with every slot taken.
  SocketHandle handle = 0;
  for (uint32_t tries = 0; tries < kSocketSlots; ++tries) {
    const SocketHandle candidate = state.nextHandle;
    state.nextHandle = HandleAfter(candidate);
    if (state.slots[static_cast<uint32_t>(candidate) & (kSocketSlots - 1)] == nullptr) {
      handle = candidate;
      break;
    }
  }
  if (handle != 0) {
    entry->handle = handle;
    state.slots[static_cast<uint32_t>(handle) & (kSocketSlots - 1)] = entry;
    ++state.liveSockets;
  }
  ReleaseSRWLockExclusive(&state.socketLock);
  if (handle == 0) {
    entry->references.store(1);
    Release(entry);
    Fail(kTooManySockets);
    return SocketRef();
  }
  return SocketRef(entry);
}

SocketRef AcquireSocket(SocketHandle handle) {
  ProcessState& state = Process();
  SocketEntry* found = nullptr;
  if (handle > 0) {
    AcquireSRWLockShared(&state.socketLock);
    SocketEntry* entry = state.slots[static_cast<uint32_t>(handle) & (kSocketSlots - 1)];
    if (entry != nullptr && entry->handle == handle) {
      entry->references.fetch_add(1, std::memory_order_relaxed);
      found = entry;
    }
    ReleaseSRWLockShared(&state.socketLock);
  }
  if (found == nullptr) Fail(kNotSocket);
  return SocketRef(found);
}

SocketRef RetireSocket(SocketHandle handle) {
  ProcessState& state = Process();
  SocketEntry* found = nullptr;
  if (handle > 0) {
    AcquireSRWLockExclusive(&state.socketLock);
    SocketEntry*& slot = state.slots[static_cast<uint32_t>(handle) & (kSocketSlots - 1)];
    if (slot != nullptr && slot->handle == handle) {
      found = slot;  // the table's reference passes to the caller
      slot = nullptr;
      --state.liveSockets;
    }
    ReleaseSRWLockExclusive(&state.socketLock);
  }
  if (found == nullptr) return SocketRef();
  found->closed.store(true);
  // Wakes every waiter, present and future; the flag, not the system's
  // numbers for an aborted call, tells them why.
  SetEvent(found->wakeEvent);
  return SocketRef(found);
}

int64_t LiveSockets() {
  ProcessState& state = Process();
  AcquireSRWLockShared(&state.socketLock);
  const int64_t live = state.liveSockets;
  ReleaseSRWLockShared(&state.socketLock);
  return live;
}

// ---- Errors --------------------------------------------------------------------

int32_t Fail(int32_t code) {
  CurrentThread().lastSocketError = code;
  return kSocketError;
}

int32_t FailWithSystem() {
  const int error = WSAGetLastError();
  return Fail(error == 0 ? kNetworkDown : error);
}

// ---- Waiting --------------------------------------------------------------------

int64_t DeadlineAfter(uint32_t timeoutMs) {
  return timeoutMs == 0 ? kNoDeadline : MonotonicMilliseconds() + timeoutMs;
}

namespace {

// Marks the thread as inside a blocking call for the life of a wait.
class BlockingCallScope {
 public:
  explicit BlockingCallScope(ThreadRecord& thread) : thread_(thread) {
    thread_.inBlockingCall = true;
    thread_.cancelRequested = false;
  }
  ~BlockingCallScope() {
    thread_.inBlockingCall = false;
    thread_.cancelRequested = false;
  }
  BlockingCallScope(const BlockingCallScope&) = delete;
  BlockingCallScope& operator=(const BlockingCallScope&) = delete;

 private:
  ThreadRecord& thread_;
};

}  // namespace

WaitOutcome WaitForSocket(const SocketEntry& entry, int64_t deadline) {
  ThreadRecord& thread = CurrentThread();
  if (thread.inBlockingCall) return WaitOutcome::Busy;
  BlockingCallScope scope(thread);
  if (entry.closed.load()) return WaitOutcome::Closed;
  int64_t sliceMs = thread.hook != nullptr ? kHookSliceMs : kQuietSliceMs;
  if (deadline != kNoDeadline) {
    const int64_t remaining = deadline - MonotonicMilliseconds();
    if (remaining <= 0) return WaitOutcome::TimedOut;
    if (remaining < sliceMs) sliceMs = remaining;
  }
  const HANDLE events[2] = {entry.networkEvent, entry.wakeEvent};
  const DWORD woken = WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(sliceMs));
  if (entry.closed.load() || woken == WAIT_OBJECT_0 + 1) return WaitOutcome::Closed;
  if (woken == WAIT_FAILED) return WaitOutcome::Failed;
  if (woken == WAIT_TIMEOUT && thread.hook != nullptr) {
    thread.hook();
    if (thread.cancelRequested) return WaitOutcome::Cancelled;
  }
  // The caller tries again: a network event, or a slice gone by.
  return WaitOutcome::Ready;
}

WaitOutcome WaitForReadiness(const SocketEntry& entry, bool writable, int64_t deadline) {
  ThreadRecord& thread = CurrentThread();
  if (thread.inBlockingCall) return WaitOutcome::Busy;
  BlockingCallScope scope(thread);
  for (;;) {
    if (entry.closed.load()) return WaitOutcome::Closed;
    int64_t sliceMs = kHookSliceMs;
    if (deadline != kNoDeadline) {
      const int64_t remaining = deadline - MonotonicMilliseconds();
      if (remaining <= 0) return WaitOutcome::TimedOut;
      if (remaining < sliceMs) sliceMs = remaining;
    }
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(entry.socket, &ready);
    FD_SET(entry.socket, &failed);
    timeval slice{0, static_cast<long>(sliceMs * 1000)};
    const int found = writable ? select(0, nullptr, &ready, &failed, &slice) : select(0, &ready, nullptr, &failed, &slice);
    if (entry.closed.load()) return WaitOutcome::Closed;
    if (found == SOCKET_ERROR) return WaitOutcome::Failed;
    // An error on the socket counts as ready: the next call reports it.
    if (found > 0) return WaitOutcome::Ready;
    if (thread.hook != nullptr) {
      thread.hook();
      if (thread.cancelRequested) return WaitOutcome::Cancelled;
    }
  }
}

int32_t FailWait(WaitOutcome outcome, int32_t timedOut) {
  switch (outcome) {
    case WaitOutcome::TimedOut:
      return Fail(timedOut);
    case WaitOutcome::Closed:
      return Fail(kNotSocket);
    case WaitOutcome::Cancelled:
      return Fail(kInterrupted);
    case WaitOutcome::Busy:
      return Fail(kInProgress);
    case WaitOutcome::Failed:
      return Fail(kNoBufferSpace);
    case WaitOutcome::Ready:
      break;
  }
  return Fail(kInvalidArgument);
}

}  // namespace plat::win32

namespace plat {

int64_t LiveSocketCount() { return win32::LiveSockets(); }

int32_t LastSocketError() { return win32::CurrentThread().lastSocketError; }
void SetLastSocketError(int32_t code) { win32::CurrentThread().lastSocketError = code; }

BlockingHook SetBlockingHook(BlockingHook hook) {
  win32::ThreadRecord& thread = win32::CurrentThread();
  BlockingHook previous = thread.hook;
  thread.hook = hook;
  return previous;
}

void UnhookBlockingHook() { win32::CurrentThread().hook = nullptr; }

int32_t CancelBlockingCall() {
  win32::ThreadRecord& thread = win32::CurrentThread();
  if (!thread.inBlockingCall) return win32::Fail(kInvalidArgument);
  thread.cancelRequested = true;
  return 0;
}

bool DispatchThreadMessage() {
  MSG message;
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return false;
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return true;
}

}  // namespace plat

namespace plat::faults {

void SetNextSocketHandle(int32_t handle) {
  win32::ProcessState& state = win32::Process();
  AcquireSRWLockExclusive(&state.socketLock);
  const bool inRange = handle >= kFirstSocketHandle && handle <= kLastSocketHandle;
  state.nextHandle = inRange ? handle : kFirstSocketHandle;
  ReleaseSRWLockExclusive(&state.socketLock);
}

}  // namespace plat::faults
