// Into the shared block of one build (its records hold host characters, so
// their layout is the build's): compiled once per build.
#include <cstdint>

#include "frame/shared_state.h"

namespace discoverytest {

#ifdef SOCKWELL_UNICODE
bool SetNetServicePortUnicode(void* block, uint16_t port)
#else
bool SetNetServicePortEightBit(void* block, uint16_t port)
#endif
{
  // The port the session's net-service thread registers with.
  auto* state = static_cast<frame::SharedState*>(block);
  for (int i = 0; i < frame::kSessionCount; ++i) {
    frame::Session& session = state->sessions[i];
    if (session.inUse && session.isNetService.load()) {
      session.servicePort = port;
      return true;
    }
  }
  return false;
}

}  // namespace discoverytest
