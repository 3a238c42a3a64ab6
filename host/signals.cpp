// The host's one signal disposition.
#include <csignal>

#include "host/host_internal.h"

namespace host {

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace host
