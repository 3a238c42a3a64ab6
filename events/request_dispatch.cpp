// Request dispatch and the release of send buffers. The server sessions
// that fill these queues are not part of this build yet, so there is
// nothing to hand over.
#include "events/events.h"

namespace events {

void DispatchWaitingRequests(frame::SharedState*) {}
void ReleaseSendBuffers(frame::SharedState*, intptr_t) {}

}  // namespace events
