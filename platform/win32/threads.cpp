#include "platform/threads.h"

#include <synchapi.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "platform/check.h"
#include "platform/win32/internal.h"

namespace plat {

// A joinable thread: the system's thread handle, which stays valid (and
// signalled once the thread ends) until CloseThread.
struct Thread {
  HANDLE handle;
};

// Threads of a group report here as they end: each leaves its handle on
// the `ended` list (room for it was reserved when it started), and the next
// start or wait closes the ended handles one by one. WaitForMultipleObjects
// takes at most 64 handles, so a group waits on its condition variable
// instead.
struct ThreadGroup {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  size_t running = 0;          // guarded by lock: started, not ended
  HANDLE* ended = nullptr;     // guarded by lock: ended, not joined
  size_t endedCount = 0;       // guarded by lock
  size_t endedCapacity = 0;    // guarded by lock; at least running + endedCount
};

namespace {

struct ThreadStart {
  ThreadFunction function;
  void* argument;
  ThreadGroup* group;  // null outside a group
  HANDLE self;         // the group thread's own handle, given to the group as it ends
};

DWORD WINAPI RunThread(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.function(start.argument);
  if (start.group != nullptr) {
    // After the report the thread touches nothing of the group's: the
    // join waits only for the handle, which the system signals when the
    // thread is gone.
    AcquireSRWLockExclusive(&start.group->lock);
    start.group->ended[start.group->endedCount++] = start.self;
    --start.group->running;
    ReleaseSRWLockExclusive(&start.group->lock);
    WakeAllConditionVariable(&start.group->changed);
  }
  return 0;
}

size_t UsableStackSize(size_t requested) {
  constexpr size_t kGranularity = 64 * 1024;  // the allocation granularity of stacks
  if (requested < kGranularity) requested = kGranularity;
  return (requested + kGranularity - 1) / kGranularity * kGranularity;
}

// Starts the thread suspended when `suspended`; on failure `start` is
// still the caller's.
HANDLE Launch(ThreadStart* start, size_t stackSize, bool suspended) {
  if (win32::ThreadStartFaultDue()) return nullptr;
  // The stack is reserved at this size, committed as it grows.
  const DWORD flags = STACK_SIZE_PARAM_IS_A_RESERVATION | (suspended ? CREATE_SUSPENDED : 0);
  return CreateThread(nullptr, UsableStackSize(stackSize), RunThread, start, flags, nullptr);
}

void CloseHandles(HANDLE* handles, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Each thread has at most a few instructions left.
    WaitForSingleObject(handles[i], INFINITE);
    CloseHandle(handles[i]);
  }
}

}  // namespace

size_t ThreadStackOfText(const char* kilobytes) {
  if (kilobytes == nullptr || *kilobytes == 0) return kDefaultThreadStack;
  uint64_t value = 0;
  for (const char* c = kilobytes; *c; ++c) {
    if (*c < '0' || *c > '9') return kDefaultThreadStack;
    if (value <= kMaxThreadStackKB) value = value * 10 + static_cast<uint64_t>(*c - '0');
  }
  value = std::clamp<uint64_t>(value, kMinThreadStackKB, kMaxThreadStackKB);
  return static_cast<size_t>(value) * 1024;
}

size_t CurrentThreadStackSize() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return high > low ? static_cast<size_t>(high - low) : 0;
}

bool StartDetachedThread(ThreadFunction function, void* argument, size_t stackSize) {
  if (function == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{function, argument, nullptr, nullptr};
  if (start == nullptr) return false;
  HANDLE thread = Launch(start, stackSize, false);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  CloseHandle(thread);
  return true;
}

ThreadHandle StartThread(ThreadFunction function, void* argument, size_t stackSize) {
  if (function == nullptr) return nullptr;
  auto* record = new (std::nothrow) Thread{nullptr};
  auto* start = new (std::nothrow) ThreadStart{function, argument, nullptr, nullptr};
  if (record == nullptr || start == nullptr || (record->handle = Launch(start, stackSize, false)) == nullptr) {
    delete start;
    delete record;
    return nullptr;
  }
  return record;
}

bool WaitForThread(ThreadHandle thread, uint32_t timeoutMs) {
  if (thread == nullptr) return false;
  return WaitForSingleObject(thread->handle, timeoutMs == kWaitForever ? INFINITE : timeoutMs) == WAIT_OBJECT_0;
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  CloseHandle(thread->handle);
  delete thread;
}

// ---- ThreadGroup -------------------------------------------------------------

ThreadGroupHandle CreateThreadGroup() { return new (std::nothrow) ThreadGroup; }

bool StartGroupThread(ThreadGroupHandle group, ThreadFunction function, void* argument, size_t stackSize) {
  if (group == nullptr || function == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{function, argument, group, nullptr};
  if (start == nullptr) return false;
  HANDLE* taken = nullptr;
  size_t takenCount = 0;
  AcquireSRWLockExclusive(&group->lock);
  // Every thread that may end before the next join has its place, beside
  // the ended ones should they stay (no memory to take them out).
  const size_t needed = group->running + group->endedCount + 1;
  HANDLE* fresh = nullptr;
  if (needed > group->endedCapacity) {
    const size_t capacity = std::max<size_t>(needed * 2, 16);
    fresh = new (std::nothrow) HANDLE[capacity];
    if (fresh == nullptr) {
      ReleaseSRWLockExclusive(&group->lock);
      delete start;
      return false;
    }
    group->endedCapacity = capacity;
  }
  // The ended handles leave with this call and are closed outside the lock.
  taken = group->ended;
  takenCount = group->endedCount;
  if (fresh != nullptr) {
    group->ended = fresh;
  } else {
    // Same array: copy the ended ones out first.
    taken = takenCount > 0 ? new (std::nothrow) HANDLE[takenCount] : nullptr;
    if (takenCount > 0 && taken == nullptr) {
      takenCount = 0;  // joined by a later call
    } else {
      std::copy(group->ended, group->ended + takenCount, taken);
      group->endedCount = 0;
    }
  }
  if (fresh != nullptr) group->endedCount = 0;
  ++group->running;
  // Suspended until its handle is in the record: it reports the handle as
  // it ends.
  HANDLE thread = Launch(start, stackSize, true);
  if (thread == nullptr) {
    --group->running;
  } else {
    start->self = thread;
  }
  ReleaseSRWLockExclusive(&group->lock);
  CloseHandles(taken, takenCount);
  delete[] taken;
  if (thread == nullptr) {
    delete start;
    WakeAllConditionVariable(&group->changed);
    return false;
  }
  ResumeThread(thread);
  return true;
}

bool WaitForThreadGroup(ThreadGroupHandle group, uint32_t timeoutMs) {
  if (group == nullptr) return true;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  AcquireSRWLockExclusive(&group->lock);
  while (group->running != 0) {
    DWORD slice = INFINITE;
    if (timeoutMs != kWaitForever) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      slice = static_cast<DWORD>(deadline - now);
    }
    SleepConditionVariableSRW(&group->changed, &group->lock, slice, 0);
  }
  HANDLE* taken = group->endedCount > 0 ? new (std::nothrow) HANDLE[group->endedCount] : nullptr;
  size_t takenCount = 0;
  if (taken != nullptr) {
    takenCount = group->endedCount;
    std::copy(group->ended, group->ended + takenCount, taken);
    group->endedCount = 0;
  }
  // Short of memory for the copy, the ended ones wait for a later join.
  const bool none = group->running == 0 && group->endedCount == 0;
  ReleaseSRWLockExclusive(&group->lock);
  CloseHandles(taken, takenCount);
  delete[] taken;
  return none;
}

size_t ThreadGroupSize(ThreadGroupHandle group) {
  if (group == nullptr) return 0;
  AcquireSRWLockShared(&group->lock);
  const size_t size = group->running + group->endedCount;
  ReleaseSRWLockShared(&group->lock);
  return size;
}

size_t ThreadGroupRunning(ThreadGroupHandle group) {
  if (group == nullptr) return 0;
  AcquireSRWLockShared(&group->lock);
  const size_t running = group->running;
  ReleaseSRWLockShared(&group->lock);
  return running;
}

bool CloseThreadGroup(ThreadGroupHandle group) {
  if (group == nullptr) return true;
  AcquireSRWLockExclusive(&group->lock);
  const bool empty = group->running == 0;
  ReleaseSRWLockExclusive(&group->lock);
  if (!empty) return false;
  CloseHandles(group->ended, group->endedCount);
  delete[] group->ended;
  delete group;
  return true;
}

// ---- CriticalSection ---------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= 64, "CriticalSection storage too small");

namespace {
CRITICAL_SECTION* SectionIn(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

CriticalSection::CriticalSection() { InitializeCriticalSection(SectionIn(storage_)); }
CriticalSection::~CriticalSection() { DeleteCriticalSection(SectionIn(storage_)); }
void CriticalSection::Enter() { EnterCriticalSection(SectionIn(storage_)); }
void CriticalSection::Leave() { LeaveCriticalSection(SectionIn(storage_)); }

// ---- Thread numbers ------------------------------------------------------------

int32_t CurrentThreadNumber() { return win32::CurrentThread().number; }

// ---- SpinLock ----------------------------------------------------------------------

namespace {

constexpr uint32_t kSpinAttempts = 64;
constexpr uint32_t kYieldAttempts = 16;
constexpr DWORD kLongestPauseMs = 2;

void PauseBeforeRetry(uint32_t attempt) {
  if (attempt < kSpinAttempts) {
    YieldProcessor();
    return;
  }
  if (attempt < kSpinAttempts + kYieldAttempts) {
    SwitchToThread();
    return;
  }
  // The system's sleeps are whole milliseconds at best.
  Sleep(attempt < kSpinAttempts + kYieldAttempts + 8 ? 1 : kLongestPauseMs);
}

}  // namespace

void SpinLock::Enter() {
  const int32_t self = CurrentThreadNumber();
  SOCK_CHECK(word_.load(std::memory_order_relaxed) != self);
  for (uint32_t attempt = 0;; ++attempt) {
    int32_t expected = 0;
    if (word_.load(std::memory_order_relaxed) == 0 &&
        word_.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    PauseBeforeRetry(attempt);
  }
}

bool SpinLock::TryEnter() {
  const int32_t self = CurrentThreadNumber();
  SOCK_CHECK(word_.load(std::memory_order_relaxed) != self);
  int32_t expected = 0;
  return word_.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed);
}

void SpinLock::Leave() {
  int32_t holder = CurrentThreadNumber();
  const bool heldByCaller =
      word_.compare_exchange_strong(holder, 0, std::memory_order_release, std::memory_order_relaxed);
  SOCK_CHECK(heldByCaller);
}

// ---- OwnedMutex ----------------------------------------------------------------

// A system mutex: it has the owner rules of the interface by itself (the
// owner's waits nest, only the owner releases), and a mutex whose owner
// ended without releasing it is abandoned, which the next wait obtains:
// WAIT_ABANDONED counts as Obtained.
struct OwnedMutex {
  HANDLE handle;
};

MutexHandle CreateOwnedMutex() {
  HANDLE handle = CreateMutexW(nullptr, TRUE, nullptr);
  if (handle == nullptr) return nullptr;
  auto* mutex = new (std::nothrow) OwnedMutex{handle};
  if (mutex == nullptr) CloseHandle(handle);
  return mutex;
}

WaitResult WaitForMutex(MutexHandle mutex, uint32_t timeoutMs) {
  if (mutex == nullptr) return WaitResult::Failed;
  switch (WaitForSingleObject(mutex->handle, timeoutMs == kWaitForever ? INFINITE : timeoutMs)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return WaitResult::Obtained;
    case WAIT_TIMEOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

bool ReleaseOwnedMutex(MutexHandle mutex) { return mutex != nullptr && ReleaseMutex(mutex->handle) != 0; }

void CloseOwnedMutex(MutexHandle mutex) {
  if (mutex == nullptr) return;
  CloseHandle(mutex->handle);
  delete mutex;
}

// ---- AutoResetEvent ------------------------------------------------------------

// WaitOnAddress sleeps only while the word still holds the value it was
// given, so a Set between a waiter's last look and its sleep is never lost;
// Set and Wait order their two words as Dekker's pair, as on every system.
void AutoResetEvent::Set() {
  signalled_.store(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) != 0) WakeByAddressSingle(&signalled_);
}

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
  if (signalled_.exchange(0, std::memory_order_acq_rel) != 0) return true;
  if (timeoutMs == 0) return false;
  const bool forever = timeoutMs == kWaitForever;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool taken = false;
  for (;;) {
    if (signalled_.exchange(0, std::memory_order_seq_cst) != 0) {
      taken = true;
      break;
    }
    DWORD slice = INFINITE;
    if (!forever) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      slice = static_cast<DWORD>(deadline - now);
    }
    uint32_t unsignalled = 0;
    WaitOnAddress(&signalled_, &unsignalled, sizeof unsignalled, slice);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return taken;
}

// ---- Sleeping and clocks ---------------------------------------------------------

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

int64_t CalendarTime() { return static_cast<int64_t>(std::time(nullptr)); }

LocalTimeParts LocalTimeOf(int64_t calendarTime) {
  const time_t seconds = static_cast<time_t>(calendarTime);
  tm parts{};
  if (localtime_s(&parts, &seconds) != 0) return LocalTimeParts{1970, 1, 1, 0, 0, 0};
  return LocalTimeParts{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                        parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

int64_t CalendarTimeOfLocal(const LocalTimeParts& parts) {
  tm broken{};
  broken.tm_year = parts.year - 1900;
  broken.tm_mon = parts.month - 1;
  broken.tm_mday = parts.day;
  broken.tm_hour = parts.hour;
  broken.tm_min = parts.minute;
  broken.tm_sec = parts.second;
  broken.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&broken));
}

uint32_t TickCount() { return GetTickCount(); }

}  // namespace plat
