// The event handler's work on the host's main thread, one entry per
// registered message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/blocks.h"

namespace frame {
struct SharedState;
struct Session;
struct Connection;
}  // namespace frame

namespace events {

// "DATA IS WAITING": hand waiting requests to their handler procedures.
void DispatchWaitingRequests(frame::SharedState* state);
// One TCP request to the handler row whose pattern begins it (`id` is the
// record's connection id).
void ServeRequest(frame::SharedState* state, frame::Session& session, frame::Connection& record, uint32_t id);
// "RUN PROCEDURE": call the scheduled procedures that are due.
void RunDueProcedures(frame::SharedState* state);
// "MEMORY CLEANUP": free the send buffers finished send threads handed
// over: the batch announced by the message's second parameter (the batch's
// first frame::SentBuffers) and every hand-over that joined it.
void ReleaseSendBuffers(frame::SharedState* state, intptr_t sentBuffers);

// The timer thread: posts "RUN PROCEDURE" to the host window every period
// until the detach releases the timer mutex.
bool StartTimer(frame::SharedState* state);
void StopTimer(frame::SharedState* state);
// The period, from the setting "TimerPeriod" (milliseconds) under the key
// "SOFTWARE\Sockwell\Sockherald"; 60000 by default.
uint32_t TimerPeriodMilliseconds();

}  // namespace events
