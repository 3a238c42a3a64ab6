// The system's part beneath the portable threads code (platform/common/
// threads.cpp): starting and joining a group's thread, the spin lock's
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

// The start record of a group's thread, handed to the new thread.
struct GroupThreadStart {
  ThreadFunction function;
  void* argument;
  ThreadGroup* group;
  // The thread's own join id, in place before RunGroupThread reads it.
  JoinId self;
};

// The body of a group's thread: runs the function, then reports to the
// group. Takes (and deletes) the start record.
void RunGroupThread(GroupThreadStart* start);

// Where a waiter for a held spin lock is in its backing-off.
struct SpinPause {
  int64_t pause = 0;
};

namespace native {

// Starts a joinable thread that runs RunGroupThread(start), with
// `start->self` set before it does; false when it could not start (the
// record is still the caller's then).
bool LaunchGroupThread(GroupThreadStart* start, size_t stackSize);
// Waits for an ended thread's last steps and releases it.
void Join(JoinId thread);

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
