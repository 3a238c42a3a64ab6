// Into the shared block of one build (its records hold host characters, so
// their layout is the build's): compiled once per build.
#include <cstdint>
#include <cstring>

#include "frame/shared_state.h"

namespace discoverytest {

#ifdef SOCKWELL_UNICODE
uint16_t NetServicePortUnicode(void* block, const char* name)
#else
uint16_t NetServicePortEightBit(void* block, const char* name)
#endif
{
  // The port the thread of the net-service session announced as `name`
  // registered with; 0 while it has not.
  auto* state = static_cast<frame::SharedState*>(block);
  for (int i = 0; i < frame::kSessionCount; ++i) {
    frame::Session& session = state->sessions[i];
    if (session.inUse && session.isNetService.load() && std::strcmp(session.serviceName, name) == 0)
      return session.servicePort.load();
  }
  return 0;
}

}  // namespace discoverytest
