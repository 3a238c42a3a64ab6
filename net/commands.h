// Commands of sessions and client connections.
#pragma once

namespace net {

void NewSessionCommand();      // 33 TCP.NewSession
void DisposeSessionCommand();  // 2  TCP.DisposeSession
void CloseCommand();           // 3  TCP.Close
void SetTimeoutCommand();      // 32 TCP.SetTimeout
void OpenClientCommand();      // 17 TCP.OpenClient
void CallerIdCommand();        // 18 TCP.CallerID
void StatusCommand();          // 16 TCP.Status
void OpenServerCommand();      // 19 TCP.OpenServer

}  // namespace net
