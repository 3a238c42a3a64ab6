#include "platform/interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace plat {

namespace {

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

void BlockInterrupts() {
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InterruptWatch::InterruptWatch(std::function<void(int)> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)), thread_([this] { Watch(); }) {}

InterruptWatch::~InterruptWatch() {
  closing_.store(true);
  // The signal is blocked everywhere, so it stays with the watching thread
  // and only wakes its sigwait.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void InterruptWatch::Watch() {
  const sigset_t set = InterruptSignals();
  int interrupts = 0;
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (closing_.load()) return;
    // The first interrupt asks the script and the message loop to end; a
    // second one means whatever is running is not giving way.
    if (++interrupts > 1) _exit(128 + signal);
    onInterrupt_(signal);
  }
}

}  // namespace plat
