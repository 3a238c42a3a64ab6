// The receive thread of an accepted connection: one request per accept.
#pragma once

#include "frame/shared_state.h"

namespace transfer {

// The receive work of one request on an accepted record: run by the receive
// worker that StartReceiveWork (transfer/receive_workers.h) hands the
// record to. The accept (frame::Accept) raises the session's threadCount and
// marks the record `receiving` before the work starts, so a close that waits for
// the session's data threads never misses it. The work owns the record until it stores DataWaiting or
// Closed; lowering threadCount is its last touch of the record.
void RecvDataThread(void* argument);

// Reads the request and head limits and the thread stack setting again
// (TCP.OpenServer).
void RefreshRequestLimit();

}  // namespace transfer
