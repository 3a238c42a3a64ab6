#include "platform/threads.h"

#include <synchapi.h>

#include <algorithm>
#include <ctime>
#include <new>

#include "platform/check.h"
#include "platform/common/thread_layer.h"
#include "platform/win32/internal.h"

namespace plat {

namespace {

DWORD WINAPI RunThread(void* raw) {
  common::RunStartedThread(static_cast<common::ThreadStart*>(raw));
  return 0;
}

size_t UsableStackSize(size_t requested) {
  constexpr size_t kGranularity = 64 * 1024;  // the allocation granularity of stacks
  if (requested < kGranularity) requested = kGranularity;
  return (requested + kGranularity - 1) / kGranularity * kGranularity;
}

}  // namespace

size_t CurrentThreadStackSize() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return high > low ? static_cast<size_t>(high - low) : 0;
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

bool Launch(ThreadStart* start, size_t stackSize, bool detached, JoinId* id) {
  // The stack is reserved at this size, committed as it grows. A joinable
  // thread stays suspended until its handle is in the start record: a
  // group's thread reports the handle as it ends, and the join waits on it.
  const DWORD flags = STACK_SIZE_PARAM_IS_A_RESERVATION | (detached ? 0 : CREATE_SUSPENDED);
  HANDLE thread = CreateThread(nullptr, UsableStackSize(stackSize), RunThread, start, flags, nullptr);
  if (thread == nullptr) return false;
  if (detached) {
    CloseHandle(thread);
    return true;
  }
  start->self = reinterpret_cast<JoinId>(thread);
  if (id != nullptr) *id = reinterpret_cast<JoinId>(thread);
  ResumeThread(thread);
  return true;
}

void Join(JoinId thread) {
  const HANDLE handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

void Detach(JoinId thread) { CloseHandle(reinterpret_cast<HANDLE>(thread)); }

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
