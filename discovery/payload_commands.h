// The payload commands: host lists to and from XML property-list text.
#pragma once

namespace discovery {

void PayloadStringToListCommand();  // 39 TCP.PayloadStringToList
void ListToPayloadStringCommand();  // 40 TCP.ListToPayloadString

}  // namespace discovery
