// The timer thread of the event handler.
#include <cstdlib>
#include <memory>
#include <string>

#include "events/events.h"
#include "frame/shared_state.h"
#include "frame/thread_stack.h"
#include "platform/messages.h"
#include "platform/settings.h"
#include "platform/threads.h"

namespace events {

namespace {

constexpr uint32_t kDefaultPeriod = 60000;

struct TimerContext {
  plat::MutexHandle mutex;
  uint32_t message;
  uint32_t period;
};

// Waits for the mutex a period at a time; every wait that does not obtain
// it posts "RUN PROCEDURE". The detach releases the mutex to end the thread.
void TimerThread(void* argument) {
  // The thread owns its context from here.
  std::unique_ptr<TimerContext> context(static_cast<TimerContext*>(argument));
  while (plat::WaitForMutex(context->mutex, context->period) != plat::WaitResult::Obtained)
    plat::PostWindowMessage(frame::hostWindow.load(), context->message, 0, 0);
  plat::ReleaseOwnedMutex(context->mutex);
}

}  // namespace

uint32_t TimerPeriodMilliseconds() {
  std::string value;
  if (!plat::ReadSetting("SOFTWARE\\Sockwell\\Sockherald", "TimerPeriod", &value)) return kDefaultPeriod;
  char* end = nullptr;
  unsigned long period = std::strtoul(value.c_str(), &end, 10);
  if (end == value.c_str() || period == 0 || period > kDefaultPeriod) return kDefaultPeriod;
  return static_cast<uint32_t>(period);
}

bool StartTimer(frame::SharedState* state) {
  state->timerMutex = plat::CreateOwnedMutex();
  if (!state->timerMutex) return false;
  auto context = std::make_unique<TimerContext>(
      TimerContext{state->timerMutex, state->msgRunProcedure, TimerPeriodMilliseconds()});
  state->timerThread = plat::StartThread(TimerThread, context.get(), frame::ReadThreadStackSetting());
  if (state->timerThread) {
    (void)context.release();  // handed to the thread, which frees it
  } else {
    plat::ReleaseOwnedMutex(state->timerMutex);
    plat::CloseOwnedMutex(state->timerMutex);
    state->timerMutex = nullptr;
    return false;
  }
  return true;
}

void StopTimer(frame::SharedState* state) {
  if (!state->timerMutex) return;
  plat::ReleaseOwnedMutex(state->timerMutex);
  if (state->timerThread) {
    plat::WaitForThread(state->timerThread, plat::kWaitForever);
    plat::CloseThread(state->timerThread);
  }
  plat::CloseOwnedMutex(state->timerMutex);
  state->timerMutex = nullptr;
  state->timerThread = nullptr;
}

}  // namespace events
