// The receive thread of an accepted connection: one request per accept.
#pragma once

#include "frame/shared_state.h"

namespace transfer {

// The receive thread's body: one request on an accepted record. Started by
// StartDataThread(record, DataThreadKind::Receive) (transfer/send_threads.h),
// which raises the session's threadCount and marks the record `receiving`
// before the thread starts, so a close that waits for the session's data
// threads never misses it. The thread owns the record until it stores
// DataWaiting or Closed.
void RecvDataThread(void* argument);

// Reads the request and head limits and the thread stack setting again
// (TCP.OpenServer).
void RefreshRequestLimit();

}  // namespace transfer
