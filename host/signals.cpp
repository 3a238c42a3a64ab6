// The host's one signal disposition.
#include "host/host_internal.h"
#include "platform/interrupts.h"

namespace host {

void IgnoreBrokenPipe() { plat::IgnoreBrokenPipe(); }

}  // namespace host
