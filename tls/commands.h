// Commands of the secure transport.
#pragma once

#include "frame/return_codes.h"

namespace tls {

frame::ReturnCode AddSslCertFileCommand();   // 23 TCP.AddSSLCertFile
frame::ReturnCode AddSslCertFieldCommand();  // 22 TCP.AddSSLCertField
frame::ReturnCode AddSslKeyFileCommand();    // 21 TCP.AddSSLKeyFile
frame::ReturnCode AddSslKeyFieldCommand();   // 20 TCP.AddSSLKeyField
frame::ReturnCode SetIdentityCertCommand();  // 24 TCP.SetIdentityCert
frame::ReturnCode GetCertInfoCommand();      // 25 TCP.GetCertInfo

}  // namespace tls
