// Commands of the name service and network information.
#pragma once

namespace resolve {

void DnsQueryCommand();           // 47 TCP.DNSQuery
void MailExchangeHostsCommand();  // 48 TCP.MailExchangeHosts
void PingCommand();               // 49 TCP.Ping
void NameToIpNumCommand();        // 53 TCP.NameToIPNum
void IpNumToNameCommand();        // 54 TCP.IPNumToName
void IpNumToStringCommand();      // 55 TCP.IPNumToString
void IpStringToNumCommand();      // 56 TCP.IPStringToNum
void LocalIpAddressCommand();     // 57 TCP.LocalIPAddress

}  // namespace resolve
