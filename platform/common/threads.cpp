// The parts of platform/threads.h that are the same on every system: thread
// groups that join their threads one by one as they end, the spin lock, the
// auto-reset event, the stack setting and the calendar, over the system's
// thread start, join, pause and word wait (platform/common/thread_layer.h).
#include "platform/threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

#include "platform/check.h"
#include "platform/common/internal.h"
#include "platform/common/thread_layer.h"

namespace plat {

// A joinable thread. The record is shared by the handle and the running
// thread (two references), so CloseThread on a thread that is still running
// cannot free what the thread is about to write; the last one out deletes.
struct Thread {
  common::JoinId id = 0;  // written and read by the handle's owner only
  std::atomic<int32_t> references{2};
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;    // guarded by lock; set by the thread as it returns
  bool joined = false;  // touched by the handle's owner only
};

// Threads of a group report here as they end; their join ids wait to be
// joined. A condition variable, not a wait on the threads themselves: a
// group may hold more threads than a system wait takes at once.
struct ThreadGroup {
  std::mutex lock;
  std::condition_variable ended;
  size_t running = 0;                    // guarded by lock: started, not ended
  std::vector<common::JoinId> finished;  // guarded by lock: ended, not joined
};

namespace common {

namespace {

void Release(Thread* record) {
  if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

}  // namespace

void RunStartedThread(ThreadStart* raw) {
  ThreadStart start = *raw;
  delete raw;
  start.function(start.argument);
  if (start.group != nullptr) {
    // Room for this id was reserved when the thread started, so the report
    // cannot fail. After it the thread touches nothing of the group's
    // owner: a join waits only for the system's last steps of the thread.
    std::lock_guard<std::mutex> guard(start.group->lock);
    start.group->finished.push_back(start.self);
    --start.group->running;
    start.group->ended.notify_all();
  }
  if (start.record != nullptr) {
    {
      std::lock_guard<std::mutex> guard(start.record->lock);
      start.record->done = true;
      start.record->finished.notify_all();
    }
    Release(start.record);
  }
}

}  // namespace common

namespace {

// Starts the thread unless the armed thread-start fault is due; on failure
// `start` is still the caller's.
bool Launch(common::ThreadStart* start, size_t stackSize, bool detached, common::JoinId* id) {
  return !common::ThreadStartFaultDue() && common::native::Launch(start, stackSize, detached, id);
}

// Waits on `signal` until `ready` holds, for at most `timeoutMs` or without
// a limit for kWaitForever. The result of `ready` at the end.
template <typename Predicate>
bool WaitUntil(std::condition_variable& signal, std::unique_lock<std::mutex>& guard, uint32_t timeoutMs,
               Predicate ready) {
  if (timeoutMs == kWaitForever) {
    signal.wait(guard, ready);
    return true;
  }
  return signal.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
}

// Joins the ids taken out of a group; each thread has at most a few
// instructions left.
void JoinAll(const std::vector<common::JoinId>& ended) {
  for (common::JoinId id : ended) common::native::Join(id);
}

}  // namespace

size_t ThreadStackOfText(const char* kilobytes) {
  if (kilobytes == nullptr || *kilobytes == 0) return kDefaultThreadStack;
  uint64_t value = 0;
  for (const char* c = kilobytes; *c; ++c) {
    if (*c < '0' || *c > '9') return kDefaultThreadStack;
    // Past the maximum the digits no longer matter: saturate, never wrap.
    if (value <= kMaxThreadStackKB) value = value * 10 + static_cast<uint64_t>(*c - '0');
  }
  value = std::clamp<uint64_t>(value, kMinThreadStackKB, kMaxThreadStackKB);
  return std::max(static_cast<size_t>(value) * 1024, common::native::SmallestThreadStack());
}

bool StartDetachedThread(ThreadFunction function, void* argument, size_t stackSize) {
  if (function == nullptr) return false;
  auto* start = new (std::nothrow) common::ThreadStart{function, argument, nullptr, nullptr, 0};
  if (start == nullptr) return false;
  if (Launch(start, stackSize, true, nullptr)) return true;
  delete start;
  return false;
}

ThreadHandle StartThread(ThreadFunction function, void* argument, size_t stackSize) {
  if (function == nullptr) return nullptr;
  auto* record = new (std::nothrow) Thread;
  if (record == nullptr) return nullptr;
  auto* start = new (std::nothrow) common::ThreadStart{function, argument, record, nullptr, 0};
  if (start == nullptr || !Launch(start, stackSize, false, &record->id)) {
    delete start;
    delete record;
    return nullptr;
  }
  return record;
}

bool WaitForThread(ThreadHandle thread, uint32_t timeoutMs) {
  if (thread == nullptr) return false;
  if (thread->joined) return true;
  {
    std::unique_lock<std::mutex> guard(thread->lock);
    if (!WaitUntil(thread->finished, guard, timeoutMs, [&] { return thread->done; })) return false;
  }
  // The thread has left its function; the join only waits for its last
  // instructions and reclaims its stack.
  common::native::Join(thread->id);
  thread->joined = true;
  return true;
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  // A thread that was never waited for is detached so that it is
  // reclaimed when it ends.
  if (!thread->joined) common::native::Detach(thread->id);
  common::Release(thread);
}

// ---- ThreadGroup -------------------------------------------------------------

ThreadGroupHandle CreateThreadGroup() { return new (std::nothrow) ThreadGroup; }

bool StartGroupThread(ThreadGroupHandle group, ThreadFunction function, void* argument, size_t stackSize) {
  if (group == nullptr || function == nullptr) return false;
  auto* start = new (std::nothrow) common::ThreadStart{function, argument, nullptr, group, 0};
  if (start == nullptr) return false;
  std::vector<common::JoinId> ended;
  {
    std::lock_guard<std::mutex> guard(group->lock);
    try {
      ended.assign(group->finished.begin(), group->finished.end());
      // Every thread that may end before the next join has its place (the
      // capacity stays at least running + finished from here on).
      group->finished.reserve(group->running + group->finished.size() + 1);
    } catch (const std::bad_alloc&) {
      delete start;
      return false;
    }
    group->finished.clear();
    ++group->running;
  }
  JoinAll(ended);
  if (Launch(start, stackSize, false, nullptr)) return true;
  delete start;
  std::lock_guard<std::mutex> guard(group->lock);
  --group->running;
  group->ended.notify_all();
  return false;
}

bool WaitForThreadGroup(ThreadGroupHandle group, uint32_t timeoutMs) {
  if (group == nullptr) return true;
  std::vector<common::JoinId> ended;
  bool none = false;
  {
    std::unique_lock<std::mutex> guard(group->lock);
    none = WaitUntil(group->ended, guard, timeoutMs, [&] { return group->running == 0; });
    try {
      ended.assign(group->finished.begin(), group->finished.end());
      // clear() keeps the capacity the running threads' reports need.
      group->finished.clear();
    } catch (const std::bad_alloc&) {
      return false;  // the ended ones are joined by a later wait
    }
  }
  JoinAll(ended);
  return none;
}

size_t ThreadGroupSize(ThreadGroupHandle group) {
  if (group == nullptr) return 0;
  std::lock_guard<std::mutex> guard(group->lock);
  return group->running + group->finished.size();
}

size_t ThreadGroupRunning(ThreadGroupHandle group) {
  if (group == nullptr) return 0;
  std::lock_guard<std::mutex> guard(group->lock);
  return group->running;
}

bool CloseThreadGroup(ThreadGroupHandle group) {
  if (group == nullptr) return true;
  {
    std::lock_guard<std::mutex> guard(group->lock);
    if (group->running != 0) return false;
  }
  JoinAll(group->finished);
  delete group;
  return true;
}

// ---- SpinLock ----------------------------------------------------------------------

void SpinLock::Enter() {
  const int32_t self = CurrentThreadNumber();
  // Waiting for oneself would never end.
  SOCK_CHECK(word_.load(std::memory_order_relaxed) != self);
  common::SpinPause pause;
  for (uint32_t attempt = 0;; ++attempt) {
    int32_t expected = 0;
    // Reading first keeps waiters from writing the line the holder owns.
    if (word_.load(std::memory_order_relaxed) == 0 &&
        word_.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    common::native::PauseBeforeRetry(attempt, &pause);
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
  // Only the holder releases; a release by anyone else, or of a free lock,
  // is a broken invariant, not something to undo.
  const bool heldByCaller =
      word_.compare_exchange_strong(holder, 0, std::memory_order_release, std::memory_order_relaxed);
  SOCK_CHECK(heldByCaller);
}

// ---- AutoResetEvent ------------------------------------------------------------

// The signal word is waited on by address: a waiter sleeps only while the
// word is 0, so a Set between its last look and its sleep is never lost.
// Set and Wait order their two words as Dekker's pair (sequentially
// consistent): either the Set sees the waiter counted and wakes it, or the
// waiter's look after counting itself sees the signal.
void AutoResetEvent::Set() {
  signalled_.store(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) != 0) common::native::WakeOneOnWord(&signalled_);
}

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
  if (signalled_.exchange(0, std::memory_order_acq_rel) != 0) return true;
  if (timeoutMs == 0) return false;
  using Clock = std::chrono::steady_clock;
  const bool forever = timeoutMs == kWaitForever;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool taken = false;
  for (;;) {
    if (signalled_.exchange(0, std::memory_order_seq_cst) != 0) {
      taken = true;
      break;
    }
    int64_t leftNs = -1;
    if (!forever) {
      leftNs = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (leftNs <= 0) break;
    }
    common::native::WaitOnWord(&signalled_, 0, leftNs);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return taken;
}

// ---- Calendar ------------------------------------------------------------------------

int64_t CalendarTime() { return static_cast<int64_t>(std::time(nullptr)); }

LocalTimeParts LocalTimeOf(int64_t calendarTime) {
  tm parts{};
  if (!common::native::LocalTime(calendarTime, &parts)) return LocalTimeParts{1970, 1, 1, 0, 0, 0};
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

}  // namespace plat
