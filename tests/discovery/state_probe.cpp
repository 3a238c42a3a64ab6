// Into the shared block of one build (its records hold host characters, so
// their layout is the build's): compiled once per build.
#include <cstdint>

#include "frame/shared_state.h"

namespace discoverytest {

#ifdef SOCKWELL_UNICODE
uint16_t NetServicePortUnicode(void* block)
#else
uint16_t NetServicePortEightBit(void* block)
#endif
{
  // The port the first net-service session's thread registered with; 0
  // while none has.
  auto* state = static_cast<frame::SharedState*>(block);
  for (int i = 0; i < frame::kSessionCount; ++i) {
    frame::Session& session = state->sessions[i];
    if (session.inUse && session.isNetService.load()) return session.servicePort.load();
  }
  return 0;
}

}  // namespace discoverytest
