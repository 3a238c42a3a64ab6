// The receive thread of an accepted connection: one request per accept.
#pragma once

#include "frame/shared_state.h"

namespace transfer {

// Starts the receive thread of an accepted record (socket set, state
// Active). The session's threadCount is raised and the record marked
// `receiving` before the thread starts, so a close that waits for the
// session's data threads never misses it. When no thread can be made the
// record is closed again and the counts lowered. Called under closeLock.
//
// (This is the receive kind of the library's one data-thread starter; the
// send threads have their own kinds.)
void StartReceiveThread(frame::Connection& record);

// Reads the request limit and thread stack settings again (TCP.OpenServer).
void RefreshRequestLimit();

}  // namespace transfer
