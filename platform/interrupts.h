// Interrupts for a program of ours (the command-line host): Ctrl-C,
// SIGTERM and SIGHUP as a request to stop, seen on a thread of our
// own: no signal handler runs at all. The signals are blocked in every
// thread (BlockInterrupts() comes first in main, before any thread exists,
// so each thread inherits the mask) and one watching thread takes them with
// sigwait.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/export.h"

namespace plat {

PLATFORM_API void BlockInterrupts();

// A write to a connection the peer has closed fails with an error instead
// of ending the program (SIGPIPE is ignored; Windows has no such signal).
PLATFORM_API void IgnoreBrokenPipe();

class PLATFORM_API InterruptWatch {
 public:
  // `onInterrupt` runs on the watching thread with the signal's number; it
  // must only do what is safe from any thread (set an atomic, Host::Stop()).
  // A second interrupt ends the process at once with 128 + the signal.
  explicit InterruptWatch(std::function<void(int)> onInterrupt);
  ~InterruptWatch();  // ends and joins the watching thread
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  void Watch();

  std::function<void(int)> onInterrupt_;
  // Written by the destructor before it wakes the watching thread, read by
  // that thread after each wake-up.
  std::atomic<bool> closing_{false};
  std::thread thread_;  // last: starts once the fields above are set
};

}  // namespace plat
