// The payload commands: host lists to and from XML property-list text.
#pragma once

#include "frame/return_codes.h"

namespace discovery {

frame::ReturnCode PayloadStringToListCommand();  // 39 TCP.PayloadStringToList
frame::ReturnCode ListToPayloadStringCommand();  // 40 TCP.ListToPayloadString

}  // namespace discovery
