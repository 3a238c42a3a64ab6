#include "transfer/receive_workers.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "frame/library_threads.h"
#include "frame/trace_log.h"
#include "platform/check.h"
#include "platform/settings.h"
#include "platform/threads.h"
#include "transfer/deadlines.h"
#include "transfer/receive_thread.h"
#include "transfer/send_threads.h"

namespace transfer {

namespace {

using frame::Connection;

// Guards the list, its workers' fields below and the listener count. Taken
// for a few instructions only, and a leaf: the accept thread takes it
// inside closeLock, and no other lock is taken under it (a new worker is
// started after it is left).
plat::CriticalSection poolLock;

// A worker's place in the pool. It lives on the worker's own stack, so it
// lasts exactly as long as the thread: linked into the parked list only
// while the worker waits in it, and unlinked (under poolLock) by whoever
// gives it a connection or tells it to end, or by the worker itself when
// its idle time is up, before it leaves. Whoever unlinks it sets it up
// under the lock and sets `wake` under the lock too: the worker leaves only
// after it has taken the lock and seen what it was given, so no one
// touches a worker that is gone.
struct Worker {
  plat::AutoResetEvent wake;
  // The parked list's links.
  Worker* newer SOCK_GUARDED_BY(poolLock) = nullptr;
  Worker* older SOCK_GUARDED_BY(poolLock) = nullptr;
  // Handed over under the lock; the worker's from then.
  Connection* job SOCK_GUARDED_BY(poolLock) = nullptr;
  // Leave instead of waiting on.
  bool end SOCK_GUARDED_BY(poolLock) = false;
  bool parked SOCK_GUARDED_BY(poolLock) = false;
};

// The parked workers, the most recently parked first, so that the ones
// parked longest (at the tail) are the ones the idle time ends when fewer
// are needed.
Worker* newestParked SOCK_GUARDED_BY(poolLock) = nullptr;
Worker* oldestParked SOCK_GUARDED_BY(poolLock) = nullptr;
// Server listener threads running or about to start.
int32_t listeners SOCK_GUARDED_BY(poolLock) = 0;
// Written by the host's thread at each listener start, read by the workers
// as they park.
std::atomic<uint32_t> idleMs{kDefaultWorkerIdleMs};

void Link(Worker& worker) SOCK_REQUIRES(poolLock) {
  worker.older = newestParked;
  worker.newer = nullptr;
  if (newestParked) newestParked->newer = &worker;
  newestParked = &worker;
  if (!oldestParked) oldestParked = &worker;
  worker.parked = true;
}

void Unlink(Worker& worker) SOCK_REQUIRES(poolLock) {
  SOCK_CHECK(worker.parked);
  if (worker.newer)
    worker.newer->older = worker.older;
  else
    newestParked = worker.older;
  if (worker.older)
    worker.older->newer = worker.newer;
  else
    oldestParked = worker.newer;
  worker.newer = worker.older = nullptr;
  worker.parked = false;
}

void EndParked() SOCK_REQUIRES(poolLock) {
  while (Worker* worker = newestParked) {
    Unlink(*worker);
    worker->end = true;
    worker->wake.Set();
  }
}

uint32_t IdleMsOf(const std::string& value) {
  if (value.empty() || value.size() > 12) return kDefaultWorkerIdleMs;
  for (char c : value)
    if (c < '0' || c > '9') return kDefaultWorkerIdleMs;
  const unsigned long long milliseconds = std::strtoull(value.c_str(), nullptr, 10);
  if (milliseconds == 0) return kDefaultWorkerIdleMs;
  return milliseconds > kMaxWorkerIdleMs ? kMaxWorkerIdleMs : static_cast<uint32_t>(milliseconds);
}

// Parks the worker until it is given a connection (returned), or until its
// idle time is up, no server listens or the unload ends it (null).
Connection* Park(Worker& self) {
  {
    plat::ScopedLock guard(poolLock);
    if (listeners == 0) return nullptr;
    self.job = nullptr;
    self.end = false;
    Link(self);
  }
  const uint32_t idle = idleMs.load(std::memory_order_relaxed);
  const uint32_t parkedAt = plat::TickCount();
  for (;;) {
    // A Set left over from an earlier hand-over ends a wait early; what
    // counts is what the lock shows.
    (void)self.wake.Wait(MillisecondsLeft(parkedAt, idle, plat::TickCount()));
    plat::ScopedLock guard(poolLock);
    if (self.job) return self.job;  // unlinked by the giver
    if (self.end) return nullptr;   // unlinked by the ender
    if (MillisecondsLeft(parkedAt, idle, plat::TickCount()) == 0) {
      Unlink(self);
      return nullptr;
    }
  }
}

// A worker: the connection it was started for, then each one it is given
// while parked. Between two connections it touches only the pool.
void WorkerThread(void* argument) {
  Worker self;
  for (Connection* job = static_cast<Connection*>(argument); job; job = Park(self)) RecvDataThread(job);
}

bool HandOver(Connection& connection) {
  {
    plat::ScopedLock guard(poolLock);
    if (Worker* worker = newestParked) {
      Unlink(*worker);
      // The record is the worker's from here.
      worker->job = &connection;
      worker->wake.Set();
      return true;
    }
  }
  // None parked: a new worker, with the record as its first connection.
  return frame::StartLibraryThread(WorkerThread, &connection);
}

}  // namespace

bool StartReceiveWork(Connection& connection) {
  // The accept marked the record the work's and counted its thread.
  SOCK_CHECK(connection.receiving.load() != 0);
  if (HandOver(connection)) return true;
  const frame::SharedState* state = frame::sharedState.load();
  if (state && state->loggingOn.load()) frame::ShowErrorBox("Create Data Thread Failed");
  return false;
}

void ReceiveListenerStarted() {
  std::string value;
  const bool found = plat::ReadSetting("SOFTWARE\\Sockwell", kWorkerIdleValue, &value);
  idleMs.store(found ? IdleMsOf(value) : kDefaultWorkerIdleMs, std::memory_order_relaxed);
  plat::ScopedLock guard(poolLock);
  ++listeners;
}

void ReceiveListenerEnded() {
  plat::ScopedLock guard(poolLock);
  if (listeners > 0 && --listeners == 0) EndParked();
}

void EndParkedReceiveWorkers() {
  plat::ScopedLock guard(poolLock);
  EndParked();
}

}  // namespace transfer
