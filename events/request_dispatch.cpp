// Request dispatch and the release of send buffers. The server sessions
// that fill these queues are not part of this build yet, so there is
// nothing to hand over.
#include "events/events.h"
#include "frame/shared_state.h"

namespace events {

void DispatchWaitingRequests(frame::SharedState*) {}
// The second parameter is the SentBuffers a send thread handed over.
void ReleaseSendBuffers(frame::SharedState*, intptr_t sentBuffers) {
  frame::FreeSentBuffers(reinterpret_cast<frame::SentBuffers*>(sentBuffers));
}

}  // namespace events
