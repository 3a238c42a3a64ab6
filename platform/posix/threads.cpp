#include "platform/threads.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/check.h"
#include "platform/posix/internal.h"

namespace plat {

// A joinable thread. The record is shared by the handle and the running
// thread (two references), so CloseThread on a thread that is still running
// cannot free what the thread is about to write; the last one out deletes.
struct Thread {
  pthread_t id{};  // written and read by the handle's owner only
  std::atomic<int32_t> references{2};
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;    // guarded by lock; set by the thread as it returns
  bool joined = false;  // touched by the handle's owner only
};

// Threads of a group report here as they end; their ids wait to be joined.
struct ThreadGroup {
  std::mutex lock;
  std::condition_variable ended;
  size_t running = 0;               // guarded by lock: started, not ended
  std::vector<pthread_t> finished;  // guarded by lock: ended, not joined
};

namespace {

void Release(Thread* record) {
  if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

struct ThreadStart {
  ThreadFunction function;
  void* argument;
  Thread* record;       // null for a detached thread or a group's
  ThreadGroup* group;   // null outside a group
};

void* RunThread(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.function(start.argument);
  if (start.group != nullptr) {
    // Room for this id was reserved when the thread started, so the
    // report cannot fail. After it the thread touches nothing of the
    // group's owner: a join waits only for the lines below.
    std::lock_guard<std::mutex> guard(start.group->lock);
    start.group->finished.push_back(pthread_self());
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
  return nullptr;
}

size_t UsableStackSize(size_t requested) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Instrumented code needs several times the stack of the plain build.
  requested *= 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  requested *= 4;
#endif
#endif
  if (requested < static_cast<size_t>(PTHREAD_STACK_MIN)) requested = PTHREAD_STACK_MIN;
  long page = sysconf(_SC_PAGESIZE);
  size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
  return (requested + pageSize - 1) / pageSize * pageSize;
}

// Starts the thread; on failure `start` is still the caller's.
bool Launch(ThreadStart* start, size_t stackSize, bool detached, pthread_t* id) {
  if (posix::ThreadStartFaultDue()) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, UsableStackSize(stackSize));
  if (detached) pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  int result = pthread_create(&thread, &attributes, RunThread, start);
  pthread_attr_destroy(&attributes);
  if (result != 0) return false;
  if (id != nullptr) *id = thread;
  return true;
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
  return std::max(static_cast<size_t>(value) * 1024, static_cast<size_t>(PTHREAD_STACK_MIN));
}

size_t CurrentThreadStackSize() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  size_t size = 0;
  void* base = nullptr;
  if (pthread_attr_getstack(&attributes, &base, &size) != 0) size = 0;
  pthread_attr_destroy(&attributes);
  return size;
}

bool StartDetachedThread(ThreadFunction function, void* argument, size_t stackSize) {
  if (function == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{function, argument, nullptr, nullptr};
  if (start == nullptr) return false;
  if (Launch(start, stackSize, true, nullptr)) return true;
  delete start;
  return false;
}

ThreadHandle StartThread(ThreadFunction function, void* argument, size_t stackSize) {
  if (function == nullptr) return nullptr;
  auto* record = new (std::nothrow) Thread;
  if (record == nullptr) return nullptr;
  auto* start = new (std::nothrow) ThreadStart{function, argument, record, nullptr};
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
    if (!posix::WaitFor(thread->finished, guard, timeoutMs, [&] { return thread->done; })) return false;
  }
  // The thread has left its function; the join only waits for its last
  // instructions and reclaims its stack.
  pthread_join(thread->id, nullptr);
  thread->joined = true;
  return true;
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr) return;
  // A thread that was never waited for is detached so that its stack is
  // reclaimed when it ends.
  if (!thread->joined) pthread_detach(thread->id);
  Release(thread);
}

// ---- ThreadGroup -------------------------------------------------------------

namespace {

// Joins the ids taken out of a group; each thread has at most a few
// instructions left.
void JoinAll(const std::vector<pthread_t>& ended) {
  for (pthread_t id : ended) pthread_join(id, nullptr);
}

}  // namespace

ThreadGroupHandle CreateThreadGroup() { return new (std::nothrow) ThreadGroup; }

bool StartGroupThread(ThreadGroupHandle group, ThreadFunction function, void* argument, size_t stackSize) {
  if (group == nullptr || function == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{function, argument, nullptr, group};
  if (start == nullptr) return false;
  std::vector<pthread_t> ended;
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
  std::vector<pthread_t> ended;
  bool none = false;
  {
    std::unique_lock<std::mutex> guard(group->lock);
    none = posix::WaitFor(group->ended, guard, timeoutMs, [&] { return group->running == 0; });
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

// ---- CriticalSection ---------------------------------------------------------

static_assert(sizeof(std::recursive_mutex) <= 64, "CriticalSection storage too small");
static_assert(alignof(std::recursive_mutex) <= 16, "CriticalSection storage under-aligned");

namespace {
std::recursive_mutex& MutexIn(unsigned char* storage) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}
}  // namespace

CriticalSection::CriticalSection() { new (storage_) std::recursive_mutex; }
CriticalSection::~CriticalSection() { MutexIn(storage_).~recursive_mutex(); }
void CriticalSection::Enter() { MutexIn(storage_).lock(); }
void CriticalSection::Leave() { MutexIn(storage_).unlock(); }

static_assert(kWaitForever == 0xFFFFFFFFu, "posix::WaitFor takes the same value for no limit");

// ---- Thread numbers ------------------------------------------------------------

namespace {

// The numbers in use; a thread takes the smallest free one when it first
// asks and gives it back when it ends.
class ThreadNumbers {
 public:
  int32_t Take() {
    std::lock_guard<std::mutex> guard(lock_);
    size_t free = 0;
    while (free < inUse_.size() && inUse_[free]) ++free;
    if (free == inUse_.size()) inUse_.push_back(true);
    inUse_[free] = true;
    return static_cast<int32_t>(free) + 1;
  }
  void Give(int32_t number) {
    std::lock_guard<std::mutex> guard(lock_);
    inUse_[static_cast<size_t>(number) - 1] = false;
  }

 private:
  std::mutex lock_;
  std::vector<bool> inUse_;  // guarded by lock_; entry i is number i + 1
};

ThreadNumbers& Numbers() {
  // Never destroyed: threads may end (and give their number back) while the
  // process exits.
  static ThreadNumbers* numbers = new ThreadNumbers;
  return *numbers;
}

// The calling thread's number, taken on first use and given back by the
// destructor when the thread ends.
struct ThreadNumber {
  const int32_t value = Numbers().Take();
  ~ThreadNumber() { Numbers().Give(value); }
};

}  // namespace

int32_t CurrentThreadNumber() {
  thread_local const ThreadNumber number;
  return number.value;
}

// ---- SpinLock ----------------------------------------------------------------------

namespace {

// How a waiter waits for a held spin lock: a few quick retries for a hold
// of a few instructions, then yields, then sleeps doubling from 50 us to
// 2 ms, so that a lock held across a long send (a connection's) costs the
// waiter no core and still ends the wait soon after the release.
constexpr uint32_t kSpinAttempts = 64;
constexpr uint32_t kYieldAttempts = 16;
constexpr long kFirstPauseNs = 50'000;
constexpr long kLongestPauseNs = 2'000'000;

void PauseBeforeRetry(uint32_t attempt, long* pauseNs) {
  if (attempt < kSpinAttempts) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    return;
  }
  if (attempt < kSpinAttempts + kYieldAttempts) {
    sched_yield();
    return;
  }
  timespec pause{0, *pauseNs};
  nanosleep(&pause, nullptr);
  if (*pauseNs < kLongestPauseNs) *pauseNs = std::min(*pauseNs * 2, kLongestPauseNs);
}

}  // namespace

void SpinLock::Enter() {
  const int32_t self = CurrentThreadNumber();
  // Waiting for oneself would never end.
  SOCK_CHECK(word_.load(std::memory_order_relaxed) != self);
  long pauseNs = kFirstPauseNs;
  for (uint32_t attempt = 0;; ++attempt) {
    int32_t expected = 0;
    // Reading first keeps waiters from writing the line the holder owns.
    if (word_.load(std::memory_order_relaxed) == 0 &&
        word_.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    PauseBeforeRetry(attempt, &pauseNs);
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

// ---- OwnedMutex ----------------------------------------------------------------

// A mutex with an owner, as on the original platform: the owner may wait on
// it again (the count nests), only the owner releases, and a waiter obtains
// it once the count is back at 0.
struct OwnedMutex {
  std::mutex lock;
  std::condition_variable released;
  std::thread::id owner;  // guarded by lock; default id = no owner
  uint32_t depth = 0;     // guarded by lock
};

MutexHandle CreateOwnedMutex() {
  auto* mutex = new (std::nothrow) OwnedMutex;
  if (mutex == nullptr) return nullptr;
  mutex->owner = std::this_thread::get_id();
  mutex->depth = 1;
  return mutex;
}

WaitResult WaitForMutex(MutexHandle mutex, uint32_t timeoutMs) {
  if (mutex == nullptr) return WaitResult::Failed;
  std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(mutex->lock);
  auto free = [&] { return mutex->owner == std::thread::id() || mutex->owner == self; };
  if (!posix::WaitFor(mutex->released, guard, timeoutMs, free)) return WaitResult::TimedOut;
  mutex->owner = self;
  ++mutex->depth;
  return WaitResult::Obtained;
}

bool ReleaseOwnedMutex(MutexHandle mutex) {
  if (mutex == nullptr) return false;
  std::lock_guard<std::mutex> guard(mutex->lock);
  if (mutex->owner != std::this_thread::get_id() || mutex->depth == 0) return false;
  if (--mutex->depth == 0) {
    mutex->owner = std::thread::id();
    mutex->released.notify_all();
  }
  return true;
}

void CloseOwnedMutex(MutexHandle mutex) { delete mutex; }

// ---- AutoResetEvent ------------------------------------------------------------

// The signal word is a futex: a waiter sleeps in the kernel only while the
// word is 0, so a Set between its last look and its sleep is never lost.
// Set and Wait order their two words as Dekker's pair (sequentially
// consistent): either the Set sees the waiter counted and wakes it, or the
// waiter's look after counting itself sees the signal.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word is a plain 32-bit word");

namespace {

void FutexCall(std::atomic<uint32_t>* word, int operation, uint32_t value, const timespec* timeout) {
  // EINTR, EAGAIN (the word changed) and ETIMEDOUT all send the waiter back
  // to look at the word and its deadline.
  (void)syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), operation, value, timeout, nullptr, 0);
}

}  // namespace

void AutoResetEvent::Set() {
  signalled_.store(1, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) != 0) FutexCall(&signalled_, FUTEX_WAKE_PRIVATE, 1, nullptr);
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
    timespec pause{};
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pause.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      pause.tv_nsec = static_cast<long>(left % 1'000'000'000);
    }
    FutexCall(&signalled_, FUTEX_WAIT_PRIVATE, 0, forever ? nullptr : &pause);
  }
  waiters_.fetch_sub(1, std::memory_order_seq_cst);
  return taken;
}

// ---- Sleeping and clocks ---------------------------------------------------------

void SleepMilliseconds(uint32_t milliseconds) {
  timespec remaining{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

int64_t CalendarTime() { return static_cast<int64_t>(std::time(nullptr)); }

LocalTimeParts LocalTimeOf(int64_t calendarTime) {
  time_t seconds = static_cast<time_t>(calendarTime);
  tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr) return LocalTimeParts{1970, 1, 1, 0, 0, 0};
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

uint32_t TickCount() { return static_cast<uint32_t>(posix::MonotonicMilliseconds()); }

}  // namespace plat
