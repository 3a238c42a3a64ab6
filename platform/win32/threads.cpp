#include "platform/threads.h"

#include <synchapi.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "platform/check.h"
#include "platform/common/thread_layer.h"
#include "platform/win32/internal.h"

namespace plat {

// A joinable thread: the system's thread handle, which stays valid (and
// signalled once the thread ends) until CloseThread.
struct Thread {
  HANDLE handle;
};

namespace {

struct ThreadStart {
  ThreadFunction function;
  void* argument;
};

DWORD WINAPI RunThread(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.function(start.argument);
  return 0;
}

DWORD WINAPI StartGroupBody(void* raw) {
  common::RunGroupThread(static_cast<common::GroupThreadStart*>(raw));
  return 0;
}

size_t UsableStackSize(size_t requested) {
  constexpr size_t kGranularity = 64 * 1024;  // the allocation granularity of stacks
  if (requested < kGranularity) requested = kGranularity;
  return (requested + kGranularity - 1) / kGranularity * kGranularity;
}

// Starts the thread suspended when `suspended`; on failure `start` is
// still the caller's.
HANDLE Launch(LPTHREAD_START_ROUTINE body, void* start, size_t stackSize, bool suspended) {
  if (win32::ThreadStartFaultDue()) return nullptr;
  // The stack is reserved at this size, committed as it grows.
  const DWORD flags = STACK_SIZE_PARAM_IS_A_RESERVATION | (suspended ? CREATE_SUSPENDED : 0);
  return CreateThread(nullptr, UsableStackSize(stackSize), body, start, flags, nullptr);
}

}  // namespace

size_t CurrentThreadStackSize() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return high > low ? static_cast<size_t>(high - low) : 0;
}

bool StartDetachedThread(ThreadFunction function, void* argument, size_t stackSize) {
  if (function == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{function, argument};
  if (start == nullptr) return false;
  HANDLE thread = Launch(RunThread, start, stackSize, false);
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
  auto* start = new (std::nothrow) ThreadStart{function, argument};
  if (record == nullptr || start == nullptr || (record->handle = Launch(RunThread, start, stackSize, false)) == nullptr) {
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

// ---- Sleeping and clocks ---------------------------------------------------------

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t TickCount() { return GetTickCount(); }

// ---- The system's part of platform/common/threads.cpp ---------------------------

namespace common::native {

bool LaunchGroupThread(GroupThreadStart* start, size_t stackSize) {
  // Suspended until its handle is in the record: the thread reports the
  // handle as it ends, and the join waits on it.
  HANDLE thread = Launch(StartGroupBody, start, stackSize, true);
  if (thread == nullptr) return false;
  start->self = reinterpret_cast<JoinId>(thread);
  ResumeThread(thread);
  return true;
}

void Join(JoinId thread) {
  const HANDLE handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

// Stacks are reserved in whole allocation units (UsableStackSize).
size_t SmallestThreadStack() { return 0; }

namespace {

constexpr uint32_t kSpinAttempts = 64;
constexpr uint32_t kYieldAttempts = 16;
constexpr DWORD kLongestPauseMs = 2;

}  // namespace

void PauseBeforeRetry(uint32_t attempt, SpinPause*) {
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

void WaitOnWord(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeoutNs) {
  // Whole milliseconds, rounded up: a wait never ends before its time.
  const DWORD slice = timeoutNs < 0 ? INFINITE : static_cast<DWORD>((timeoutNs + 999'999) / 1'000'000);
  WaitOnAddress(word, &expected, sizeof expected, slice);
}

void WakeOneOnWord(std::atomic<uint32_t>* word) { WakeByAddressSingle(word); }

bool LocalTime(int64_t calendarTime, tm* parts) {
  const time_t seconds = static_cast<time_t>(calendarTime);
  return localtime_s(parts, &seconds) == 0;
}

}  // namespace common::native

}  // namespace plat
