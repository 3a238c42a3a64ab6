// The event handler's entry point: attach, routing of the registered
// messages, detach.
#include "discovery/loader.h"
#include "events/events.h"
#include "frame/host_protocol.h"
#include "frame/host_values.h"
#include "frame/library_kind.h"
#include "frame/record_life.h"
#include "frame/shared_state.h"
#include "frame/trace_log.h"
#include "frame/winsock_start.h"
#include "platform/messages.h"
#include "platform/resources.h"

namespace events {

namespace {

using frame::SharedState;
using frame::sharedState;

// Attach has completed. Main thread only.
int32_t handlerReady = 0;

// Attach's status: kDone, or 2 when the block could not be had or WinSock
// did not start (attach is then tried again on the next attach message).
constexpr int32_t kAttachFailed = 2;

int32_t AttachHandler() {
  if (handlerReady) return frame::kDone;
  SharedState* state = frame::AcquireSharedState();
  if (!state || frame::EnsureWinSock(state) != frame::kDone) return kAttachFailed;
  // A detach before this one asked the listener threads to stop; this
  // attach lets new ones run.
  state->stopRequested = 0;
  // The one switch of every net-service thread, set here and cleared only
  // by the detach; a session's close stops its own thread alone.
  state->discovery.runLoopActive = 1;
  // Hand-overs whose clean-up came while the handler was detached, and a
  // "DATA IS WAITING" dropped then, which would hold back every later post.
  frame::ReleasePendingSentBuffers(state);
  frame::ForgetPendingDataWaiting(state);
  // The discovery libraries, when installed, are loaded (never bound) for
  // as long as the handler is attached; they are missing on most machines,
  // so the outcome is not the attach's.
  if (!state->discovery.coreFoundationModule) (void)discovery::LoadDiscoveryLibraries(state);
  handlerReady = 1;
  return frame::kDone;
}

void Attach(int32_t* status) {
  int32_t result = AttachHandler();
  SharedState* state = sharedState.load();
  if (!state && status) *status = 0;
  frame::SetParamInt(frame::ParamRef(1), result);
  if (!state) return;
  if (result == frame::kDone && !state->timerThread) StartTimer(state);
  frame::CopyText(state->version, sizeof state->version, frame::kVersion);
  state->handlerAttached = 1;
}

void Detach() {
  SharedState* state = sharedState.load();
  if (!state) return;
  if (handlerReady) {
    state->stopRequested = 1;
    state->discovery.runLoopActive = 0;
    // A listener waiting for a record looks at the request now.
    for (int i = 0; i < frame::kSessionCount; ++i) state->sessions[i].listenerWake.Set();
    // The stop request cancels the listener threads' waits; each closes its
    // session's connections and waits for their data threads before it
    // lowers the count, so none of them outlives the block.
    frame::WaitForNetworkThreads(*state);
    // Their last clean-ups would come to a detached handler.
    frame::ReleasePendingSentBuffers(state);
    frame::StopWinSock(state);
    StopTimer(state);
    frame::CloseTraceLog(state);
    handlerReady = 0;
  }
  // Also after an attach that failed once it had the block (WinSock did not
  // start): that attach marked this library attached, so the block is given
  // back here too. Either way this library forgets the block.
  frame::LeaveSharedState(state, frame::kSharedKey);
}

void Route(const plat::WindowMessage* message) {
  SharedState* state = sharedState.load();
  if (!state || !message) return;
  if (message->message == state->msgDataIsWaiting) {
    // Before the pass reads any record: a record that becomes waiting from
    // here on is announced by a post of its own.
    frame::BeginDispatchPass(state);
    DispatchWaitingRequests(state);
  } else if (message->message == state->msgRunProcedure)
    RunDueProcedures(state);
  else if (message->message == state->msgMemoryCleanup)
    ReleaseSendBuffers(state, message->secondParam);
}

constexpr plat::StringResource kStrings[] = {{1, u"Sockherald"}};
constexpr frame::LibraryKind kKind = frame::MakeLibraryKind("EVH\x01");
constexpr plat::DataResource kData[] = {{hostapi::kKindResource, kKind.bytes, sizeof kKind.bytes}};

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
