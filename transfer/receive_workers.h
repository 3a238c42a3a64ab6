// The threads that run the receive work of accepted connections: a worker
// that has handed its connection on parks and takes the next accepted one,
// so a server does not start a thread per connection.
//
// A worker is a thread of the library (frame::StartLibraryThread),
// started when a connection is accepted and no worker is parked, with the
// library's stack as it is then; it ends when it has been parked for the idle time without
// work, when no server listens any more, or at the unload, whose join of the
// library's threads waits for it. Parked, it holds nothing of a session or
// of the shared block: the record it runs is handed over with
// `receiving` and threadCount already raised by the starter (as for a
// thread of its own), and lowering threadCount stays its last touch of the
// record, so a close that waits for the count never waits for a parked
// worker and never frees a record under a running one.
#pragma once

#include <cstdint>

#include "frame/shared_state.h"

namespace transfer {

// Runs RecvDataThread on the accepted record on a parked worker, or on a
// new one when none is parked. The accept (frame::Accept) has marked the
// record `receiving` and raised the session's threadCount before; when no
// worker can take it (none parked and none could start), "Create Data
// Thread Failed" is shown with logging on, false is returned and the caller
// gives the record back (frame::AbandonAccept), which undoes both.
bool StartReceiveWork(frame::Connection& connection);

// The server listeners, for whom the workers are kept: raised on the host's
// thread before a listener thread starts (which also reads the idle time
// again), lowered by the listener on its way out, before its last count
// (and after a failed start). When none is left, the parked workers end,
// and a worker that finishes its connection then ends instead of parking.
void ReceiveListenerStarted();
void ReceiveListenerEnded();

// Ends every parked worker now (the unload, before it joins the library's
// threads).
void EndParkedReceiveWorkers();

// How long a parked worker waits for a connection before it ends, in
// milliseconds, from the setting ReceiveWorkerIdleMs under SOFTWARE\Sockwell
// (1 to 600000; other text gives the default).
inline constexpr const char* kWorkerIdleValue = "ReceiveWorkerIdleMs";
inline constexpr uint32_t kDefaultWorkerIdleMs = 10000;
inline constexpr uint32_t kMaxWorkerIdleMs = 600000;

}  // namespace transfer
