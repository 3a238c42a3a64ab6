// Commands of service discovery.
#pragma once

namespace frame {
struct SharedState;
}

namespace discovery {

void NetServiceSupportPathCommand();  // 50 TCP.NetServiceSupportPath
void NetServiceRequestCommand();      // 51 TCP.NetServiceRequest
void GetNetServicesCommand();         // 52 TCP.GetNetServices

}  // namespace discovery
