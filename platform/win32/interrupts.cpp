#include "platform/interrupts.h"

#include <csignal>

#include "platform/win32/internal.h"

namespace plat {

// Ctrl-C, Ctrl-Break and the console's close come through
// SetConsoleCtrlHandler on a thread the system makes; the handler only
// hands them to the watching thread, which calls the user's function as on
// every system (with SIGINT for Ctrl-C and SIGTERM for the others).

namespace {

// Auto-reset; made on first use, kept for the process.
HANDLE Arrived() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}
std::atomic<int> pendingSignal{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  pendingSignal.store(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
  SetEvent(Arrived());
  // The close of the console ends the process when the handler returns;
  // give the program the time the system allows to stop in order.
  if (event == CTRL_CLOSE_EVENT) Sleep(4000);
  return TRUE;
}

}  // namespace

void IgnoreBrokenPipe() {}

void BlockInterrupts() {
  Arrived();
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatch::InterruptWatch(std::function<void(int)> onInterrupt)
    : onInterrupt_(std::move(onInterrupt)), thread_([this] { Watch(); }) {}

InterruptWatch::~InterruptWatch() {
  closing_.store(true);
  SetEvent(Arrived());
  thread_.join();
}

void InterruptWatch::Watch() {
  int interrupts = 0;
  for (;;) {
    WaitForSingleObject(Arrived(), INFINITE);
    if (closing_.load()) return;
    const int signal = pendingSignal.exchange(0);
    if (signal == 0) continue;
    if (++interrupts > 1) ExitProcess(static_cast<UINT>(128 + signal));
    onInterrupt_(signal);
  }
}

}  // namespace plat
