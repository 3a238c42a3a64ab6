// The event handler's work on the host's main thread, one entry per
// registered message.
#pragma once

#include <cstdint>

namespace frame {
struct SharedState;
}

namespace events {

// "DATA IS WAITING": hand waiting requests to their handler procedures.
void DispatchWaitingRequests(frame::SharedState* state);
// "RUN PROCEDURE": call the scheduled procedures that are due.
void RunDueProcedures(frame::SharedState* state);
// "MEMORY CLEANUP": free the send buffers a finished send thread handed
// over (frame::SentBuffers, the message's second parameter).
void ReleaseSendBuffers(frame::SharedState* state, intptr_t sentBuffers);

// The timer thread: posts "RUN PROCEDURE" to the host window every period
// until the detach releases the timer mutex.
bool StartTimer(frame::SharedState* state);
void StopTimer(frame::SharedState* state);
// The period, from the setting "TimerPeriod" (milliseconds) under the key
// "SOFTWARE\Sockwell\Sockherald"; 60000 by default.
uint32_t TimerPeriodMilliseconds();

}  // namespace events
