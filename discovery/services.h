// The services that browsing found, by the ids handed to host code.
//
// An id is a number from a counter, 1 up to 2^31 - 1, never handed out
// twice while the library is loaded; it names one service found by a
// browse and stays valid across later browses. A service found again (same
// name, domain and browsed type) keeps its id, and the table holds the
// object of its latest finding. Main thread only: the browse callback runs
// inside TCP.GetNetServices and the lookups in TCP.NetServiceRequest.
#pragma once

#include <cstdint>

#include "discovery/binding.h"

namespace discovery {

// The id of `service`, found browsing for `type`; the table retains the
// service. 0 when the table cannot grow or the counter is spent.
int32_t KeepService(CFNetServiceRef service, CFStringRef type);
// The service of `id`; null for an id no browse handed out.
CFNetServiceRef FindService(int32_t id);
// Releases every service and the table (the command library leaves).
void ReleaseServiceTable();

}  // namespace discovery
