// Commands of the secure transport.
#pragma once

namespace tls {

void AddSslCertFileCommand();   // 23 TCP.AddSSLCertFile
void AddSslCertFieldCommand();  // 22 TCP.AddSSLCertField
void AddSslKeyFileCommand();    // 21 TCP.AddSSLKeyFile
void AddSslKeyFieldCommand();   // 20 TCP.AddSSLKeyField
void SetIdentityCertCommand();  // 24 TCP.SetIdentityCert
void GetCertInfoCommand();      // 25 TCP.GetCertInfo

}  // namespace tls
