// Threads, locks, a creator-owned mutex with timed wait, an auto-reset
// event, sleeping and clocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/export.h"
#include "platform/thread_safety.h"

namespace plat {

using ThreadFunction = void (*)(void* argument);

// Default stack of the threads started here: modest, since a server may
// keep hundreds of receive workers and send threads waiting at once.
inline constexpr uint32_t kDefaultThreadStackKB = 256;
inline constexpr size_t kDefaultThreadStack = kDefaultThreadStackKB * size_t{1024};
// The range a stack asked for in kilobytes is kept in.
inline constexpr uint32_t kMinThreadStackKB = 64;
inline constexpr uint32_t kMaxThreadStackKB = 8192;

// The stack in bytes that a setting's text asks for: a decimal number of
// kilobytes, clamped to kMinThreadStackKB..kMaxThreadStackKB and to the
// system's smallest thread stack. Null, empty or other text (a sign, a
// unit, trailing characters) gives kDefaultThreadStack.
PLATFORM_API size_t ThreadStackOfText(const char* kilobytes);

// The size of the calling thread's stack in bytes; 0 when it cannot be told.
PLATFORM_API size_t CurrentThreadStackSize();

// Starts a detached thread; false when it could not be started.
PLATFORM_API bool StartDetachedThread(ThreadFunction function, void* argument, size_t stackSize = kDefaultThreadStack);

// A thread that someone waits for (the event handler's timer).
struct Thread;
using ThreadHandle = Thread*;
PLATFORM_API ThreadHandle StartThread(ThreadFunction function, void* argument, size_t stackSize = kDefaultThreadStack);
// True when the thread has ended within `timeoutMs` (kWaitForever to wait).
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
PLATFORM_API bool WaitForThread(ThreadHandle thread, uint32_t timeoutMs);
// Releases the handle; the thread must have ended (WaitForThread true).
PLATFORM_API void CloseThread(ThreadHandle thread);

// A set of joinable threads, for a library that must know that every thread
// it started has ended, not only left its own code's counts, before its
// code or its data go. A thread of the group is joined once it has ended:
// the next start joins the ended ones first, so a server that starts a
// thread per connection holds the handles of its live threads only.
struct ThreadGroup;
using ThreadGroupHandle = ThreadGroup*;
// Null when there is no memory for it.
PLATFORM_API ThreadGroupHandle CreateThreadGroup();
// Starts a thread of the group, after joining the group's ended threads.
// False when it could not start; nothing of it is left behind then.
PLATFORM_API bool StartGroupThread(ThreadGroupHandle group, ThreadFunction function, void* argument,
                                   size_t stackSize = kDefaultThreadStack);
// Waits at most `timeoutMs` in all (kWaitForever to wait) for every thread
// of the group to end and joins them; true when none is left. Threads still
// running at the time-out stay in the group, to be waited for again.
PLATFORM_API bool WaitForThreadGroup(ThreadGroupHandle group, uint32_t timeoutMs);
// The threads of the group not joined yet (running, or ended since the last
// join); a snapshot.
PLATFORM_API size_t ThreadGroupSize(ThreadGroupHandle group);
// The threads of the group still running; a snapshot.
PLATFORM_API size_t ThreadGroupRunning(ThreadGroupHandle group);
// Frees an empty group and returns true. A group with a thread left (a
// time-out) is kept, since its threads still report to it: false.
PLATFORM_API bool CloseThreadGroup(ThreadGroupHandle group);

// A recursive critical section. Take it through ScopedLock.
class PLATFORM_API SOCK_CAPABILITY("mutex") CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() SOCK_ACQUIRE();
  void Leave() SOCK_RELEASE();

 private:
  alignas(16) unsigned char storage_[64];
};

// A small number for the calling thread: nonzero, unique among the live
// threads and the same for the thread's whole life. Numbers of ended threads
// are given out again, smallest first, so they stay small.
PLATFORM_API int32_t CurrentThreadNumber();

// A lock over one int32 word, the shape of a connection's spin-lock word: 0
// when free, else the number (CurrentThreadNumber) of the thread that holds
// it. Taken by compare-and-swap; a thread that finds it held spins briefly,
// then yields and sleeps with growing pauses, so a long hold costs the
// waiter no core. Not recursive: entering it again on the holding thread, or
// leaving it on another thread, is a failed check. A zero-filled SpinLock is
// a free one, so it may live in zero-filled shared memory.
class PLATFORM_API SOCK_CAPABILITY("mutex") SpinLock {
 public:
  SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;
  void Enter() SOCK_ACQUIRE();
  bool TryEnter() SOCK_TRY_ACQUIRE(true);
  void Leave() SOCK_RELEASE();
  // The holder's thread number, 0 when free; a snapshot.
  int32_t Holder() const { return word_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> word_{0};
};
static_assert(sizeof(SpinLock) == sizeof(int32_t), "a spin lock is one int32 word");

// Holds a lock for a scope: the one way the libraries take a critical
// section or a spin lock (anything with Enter and Leave).
template <typename Lock>
class SOCK_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(Lock& lock) SOCK_ACQUIRE(lock) : lock_(lock) { lock_.Enter(); }
  ~ScopedLock() SOCK_RELEASE() { lock_.Leave(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Lock& lock_;
};

// An unnamed mutex owned by the thread that creates it, as a Windows mutex:
// only the owner releases it, and a wait by another thread obtains it once
// the owner has released it.
struct OwnedMutex;
using MutexHandle = OwnedMutex*;
enum class WaitResult { Obtained, TimedOut, Failed };
PLATFORM_API MutexHandle CreateOwnedMutex();
PLATFORM_API WaitResult WaitForMutex(MutexHandle mutex, uint32_t timeoutMs);
PLATFORM_API bool ReleaseOwnedMutex(MutexHandle mutex);  // false when not the owner
PLATFORM_API void CloseOwnedMutex(MutexHandle mutex);

// An auto-reset event, as a Windows event made without manual reset: Set
// leaves it signalled until a wait takes the signal, which resets it as
// that wait returns; a Set with no one waiting is kept for the next wait,
// and Sets before a wait count as one. For a thread that waits for news any
// of many threads may bring (a listener waiting for a free record); a wait
// that must also see a condition no Set announces is given a time-out and
// looks again. A zero-filled AutoResetEvent is an unsignalled one with no
// waiter, so it may live in zero-filled shared memory; it has no handle and
// nothing to close. Set is cheap while no one waits (no system call).
class PLATFORM_API AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;
  void Set();
  // True when the event was signalled (this wait took the signal), false
  // when `timeoutMs` passed without one (0 only looks; kWaitForever waits
  // for a Set).
  bool Wait(uint32_t timeoutMs);

 private:
  std::atomic<uint32_t> signalled_{0};  // 1 while set
  std::atomic<uint32_t> waiters_{0};    // threads inside Wait's sleep
};

// Interlocked increment and decrement: the new value.
inline int32_t AtomicIncrement(std::atomic<int32_t>& value) { return value.fetch_add(1) + 1; }
inline int32_t AtomicDecrement(std::atomic<int32_t>& value) { return value.fetch_sub(1) - 1; }

PLATFORM_API void SleepMilliseconds(uint32_t milliseconds);
// The calendar clock: seconds since 1970, as time() gives them.
PLATFORM_API int64_t CalendarTime();
// Broken-down local time of a calendar time.
struct LocalTimeParts {
  int32_t year, month, day, hour, minute, second;  // month 1-12
};
PLATFORM_API LocalTimeParts LocalTimeOf(int64_t calendarTime);
// The calendar time of broken-down local time, normalised as mktime does (a
// day past the end of the month is the next month's first; daylight saving
// as in force then); -1 when it cannot be represented.
PLATFORM_API int64_t CalendarTimeOfLocal(const LocalTimeParts& parts);
// Milliseconds of a monotonic clock (GetTickCount).
PLATFORM_API uint32_t TickCount();

}  // namespace plat
