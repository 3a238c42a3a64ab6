// The system's part beneath the portable threads code (platform/common/
// threads.cpp): starting, joining and detaching threads, the spin lock's
// pause, a wait on a 32-bit word's address, and the local calendar. No
// system header is needed to read this one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/threads.h"

namespace plat::common {

// What joins one ended thread of the system: a thread id or handle.
using JoinId = uintptr_t;

// The start record of a thread, handed to the new thread.
struct ThreadStart {
  ThreadFunction function;
  void* argument;
  Thread* record;      // null for a detached thread or a group's
  ThreadGroup* group;  // null outside a group
  // A joinable thread's own join id, in place before RunStartedThread
  // reads it.
  JoinId self;
};

// The body of every thread started here: runs the function, then reports
// to the thread's group or record. Takes (and deletes) the start record.
void RunStartedThread(ThreadStart* start);

// Where a waiter for a held spin lock is in its backing-off.
struct SpinPause {
  int64_t pause = 0;
};

namespace native {

// Starts a thread that runs RunStartedThread(start); false when it could
// not start (the record is still the caller's then). A joinable one (not
// `detached`) has `start->self` set before that runs, and its id in `*id`.
bool Launch(ThreadStart* start, size_t stackSize, bool detached, JoinId* id);
// Waits for an ended thread's last steps and releases it.
void Join(JoinId thread);
// Lets a joinable thread release itself as it ends.
void Detach(JoinId thread);

// The system's smallest thread stack in bytes.
size_t SmallestThreadStack();

// One pause of a spin lock's waiter: a few quick retries for a hold of a
// few instructions, then yields, then sleeps of growing length, so that a
// lock held across a long send costs the waiter no core.
void PauseBeforeRetry(uint32_t attempt, SpinPause* pause);

// Sleeps while `*word` holds `expected`, for at most `timeoutNs` (-1 for no
// limit); may return early. Wakes one sleeper on the word.
void WaitOnWord(std::atomic<uint32_t>* word, uint32_t expected, int64_t timeoutNs);
void WakeOneOnWord(std::atomic<uint32_t>* word);

// Local time of a calendar time; false when the system cannot tell it.
bool LocalTime(int64_t calendarTime, tm* parts);

}  // namespace native

}  // namespace plat::common
