// A connection's lock: the word that says which thread owns a record's
// send fields, and the event its waiters sleep on.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread_safety.h"
#include "platform/threads.h"

namespace frame {

// 0 free, else the holder's thread number (plat::CurrentThreadNumber). It
// is taken by compare-and-swap from 0 only, so it never goes negative and
// no one takes it over a holder; a waiter spins a few times, then sleeps on
// the event every release sets, so a long send costs it no core and a short
// one no pause. Only the holder releases.
//
// A send command takes it on main and hands it to the send thread it
// starts: the thread's TakeOver swaps the command's number for its own. The
// analysis sees the command's side of that as LetGo and the thread's as an
// acquire, so the fields GUARDED_BY the lock are checked on both sides.
//
// Zero-filled memory is a free lock with no waiter.
class SOCK_CAPABILITY("connection lock") ConnectionLock {
 public:
  ConnectionLock() = default;
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;

  // Returns the calling thread's number, for Release(self) on this thread.
  int32_t Take() SOCK_ACQUIRE();
  // The calling thread takes over the lock another thread took for it (the
  // send command for its send thread): a check stops a hand-over of a free
  // lock.
  void TakeOver() SOCK_ACQUIRE();
  // Only the holder releases; anyone else is a failed check.
  void Release() SOCK_RELEASE();
  // The same, by a thread that knows its number (what Take returned).
  void Release(int32_t self) SOCK_RELEASE();
  // The caller no longer holds the lock, though it did not release it here:
  // a send thread it started has it now, or a call it made ended the
  // answer and released it. Changes nothing at run time; from here the
  // caller touches none of the fields the lock guards.
  void LetGo() SOCK_RELEASE() {}

  // The holder's number now, 0 when free.
  int32_t Holder() const { return holder_.load(); }
  // A record being made: free, no holder.
  void Reset() { holder_ = 0; }

 private:
  std::atomic<int32_t> holder_{0};
  // Set by every release; a waiter for the lock sleeps on it after a few
  // tries.
  plat::AutoResetEvent free_;
};

}  // namespace frame
