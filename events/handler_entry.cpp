// The event handler's entry point: attach, routing of the registered
// messages, detach.
#include <cstring>

#include "events/events.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "platform/messages.h"
#include "platform/resources.h"
#include "platform/sockets.h"

namespace events {

namespace {

using frame::SharedState;
using frame::sharedState;

// Attach has completed (main thread only).
int32_t handlerReady = 0;

int32_t AttachHandler() {
  if (handlerReady) return 0;
  SharedState* state = frame::AcquireSharedState();
  sharedState = state;
  if (!state) return 2;
  if (state->winsockMajor == 0 && frame::StartWinSock(state) != 0) return 2;
  // No discovery runtime is loaded in this build: nothing to do for it.
  handlerReady = 1;
  return 0;
}

void Attach(int32_t* status) {
  int32_t result = AttachHandler();
  SharedState* state = sharedState.load();
  if (!state && status) *status = 0;
  frame::SetParamInt(frame::ParamRef(1), result);
  if (!state) return;
  if (result == 0 && !state->timerThread) StartTimer(state);
  frame::CopyText(state->version, sizeof state->version, frame::kVersion);
  state->handlerAttached = 1;
}

// Lets go of the block: frees it when the command library has left, else
// only clears this library's flag.
void ReleaseSharedState(SharedState* state) {
  if (!state->commandsAttached) {
    frame::NamedPointerRemove(frame::kSharedKey);
    frame::FreeSharedState(state);
    sharedState = nullptr;
  } else {
    state->handlerAttached = 0;
  }
}

void Detach() {
  SharedState* state = sharedState.load();
  if (!state) return;
  if (!handlerReady) {
    // An attach that failed after taking the block (WinSock did not start)
    // still marked this library attached: give the block back.
    ReleaseSharedState(state);
    return;
  }
  state->stopRequested = 1;
  state->runLoopActive = 0;
  if (state->timerThread)
    while (state->networkThreadCount.load() > 0) plat::SleepMilliseconds(10);
  plat::StopSockets();
  StopTimer(state);
  frame::CloseTraceLog(state);
  ReleaseSharedState(state);
  handlerReady = 0;
}

void Route(const plat::WindowMessage* message) {
  SharedState* state = sharedState.load();
  if (!state || !message) return;
  if (message->message == state->msgDataIsWaiting)
    DispatchWaitingRequests(state);
  else if (message->message == state->msgRunProcedure)
    RunDueProcedures(state);
  else if (message->message == state->msgMemoryCleanup)
    ReleaseSendBuffers(state, message->secondParam);
}

constexpr plat::StringResource kStrings[] = {{1, u"Sockherald"}};
#ifdef SOCKWELL_UNICODE
constexpr char kKind[hostapi::kKindResourceSize] = {'U', 'E', 'V', 'H', 1};
#else
constexpr char kKind[hostapi::kKindResourceSize] = {'7', 'E', 'V', 'H', 1};
#endif
constexpr plat::DataResource kData[] = {{hostapi::kKindResource, kKind, sizeof(kKind)}};

}  // namespace

}  // namespace events

PLATFORM_RESOURCE_TABLE(events::kStrings, events::kData);

HOST_ENTRY int32_t Sockherald(intptr_t windowMessage, intptr_t result, intptr_t message, intptr_t status,
                              intptr_t window, intptr_t /*reserved1*/, intptr_t /*reserved2*/,
                              hostapi::HostCallback callback) {
  frame::hostWindow = window;
  frame::SetHostCallback(callback);
  switch (message) {
    case hostapi::kMessageLoad:
      events::Attach(reinterpret_cast<int32_t*>(status));
      break;
    case hostapi::kMessageCall:
      events::Route(reinterpret_cast<const plat::WindowMessage*>(windowMessage));
      break;
    case hostapi::kMessageUnload:
      events::Detach();
      break;
    default:
      break;
  }
  if (result) *reinterpret_cast<int32_t*>(result) = 0;
  return 0;
}
