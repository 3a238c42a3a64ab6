// Commands of sessions and client connections.
#pragma once

#include "frame/return_codes.h"

namespace net {

frame::ReturnCode NewSessionCommand();      // 33 TCP.NewSession
frame::ReturnCode DisposeSessionCommand();  // 2  TCP.DisposeSession
frame::ReturnCode CloseCommand();           // 3  TCP.Close
frame::ReturnCode SetTimeoutCommand();      // 32 TCP.SetTimeout
frame::ReturnCode OpenClientCommand();      // 17 TCP.OpenClient
frame::ReturnCode CallerIdCommand();        // 18 TCP.CallerID
frame::ReturnCode StatusCommand();          // 16 TCP.Status
frame::ReturnCode OpenServerCommand();      // 19 TCP.OpenServer

}  // namespace net
