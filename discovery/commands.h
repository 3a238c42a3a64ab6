// Commands of service discovery.
#pragma once

#include "frame/return_codes.h"

namespace frame {
struct SharedState;
}

namespace discovery {

frame::ReturnCode NetServiceSupportPathCommand();  // 50 TCP.NetServiceSupportPath
frame::ReturnCode NetServiceRequestCommand();      // 51 TCP.NetServiceRequest
frame::ReturnCode GetNetServicesCommand();         // 52 TCP.GetNetServices

}  // namespace discovery
