// Commands of the name service and network information.
#pragma once

#include "frame/return_codes.h"

namespace resolve {

frame::ReturnCode DnsQueryCommand();           // 47 TCP.DNSQuery
frame::ReturnCode MailExchangeHostsCommand();  // 48 TCP.MailExchangeHosts
frame::ReturnCode PingCommand();               // 49 TCP.Ping
frame::ReturnCode NameToIpNumCommand();        // 53 TCP.NameToIPNum
frame::ReturnCode IpNumToNameCommand();        // 54 TCP.IPNumToName
frame::ReturnCode IpNumToStringCommand();      // 55 TCP.IPNumToString
frame::ReturnCode IpStringToNumCommand();      // 56 TCP.IPStringToNum
frame::ReturnCode LocalIpAddressCommand();     // 57 TCP.LocalIPAddress

}  // namespace resolve
