#include "platform/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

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

namespace {

void Release(Thread* record) {
  if (record->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete record;
}

struct ThreadStart {
  ThreadFunction function;
  void* argument;
  Thread* record;  // null for a detached thread
};

void* RunThread(void* raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.function(start.argument);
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

bool StartDetachedThread(ThreadFunction function, void* argument, size_t stackSize) {
  if (function == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{function, argument, nullptr};
  if (start == nullptr) return false;
  if (Launch(start, stackSize, true, nullptr)) return true;
  delete start;
  return false;
}

ThreadHandle StartThread(ThreadFunction function, void* argument, size_t stackSize) {
  if (function == nullptr) return nullptr;
  auto* record = new (std::nothrow) Thread;
  if (record == nullptr) return nullptr;
  auto* start = new (std::nothrow) ThreadStart{function, argument, record};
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
    auto ended = [&] { return thread->done; };
    if (timeoutMs == kWaitForever) {
      thread->finished.wait(guard, ended);
    } else if (!thread->finished.wait_for(guard, std::chrono::milliseconds(timeoutMs), ended)) {
      return false;
    }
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
  if (timeoutMs == kWaitForever) {
    mutex->released.wait(guard, free);
  } else if (!mutex->released.wait_for(guard, std::chrono::milliseconds(timeoutMs), free)) {
    return WaitResult::TimedOut;
  }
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

uint32_t TickCount() { return static_cast<uint32_t>(posix::MonotonicMilliseconds()); }

}  // namespace plat
