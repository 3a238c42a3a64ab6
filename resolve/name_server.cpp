#include <cstdlib>
#include <string>
#include <vector>

#include "platform/netinfo.h"
#include "platform/settings.h"
#include "resolve/dns_client.h"

namespace resolve {

namespace {

// A list value ("10.0.0.1 10.0.0.2" or "10.0.0.1,10.0.0.2") names its first
// server.
std::string FirstOfList(const std::string& value) {
  return value.substr(0, value.find_first_of(std::string(" ,\t\0", 4)));
}

}  // namespace

std::string FindNameServer() {
  std::string value;
  if (plat::ReadSetting(kTcpipParametersKey, kDhcpNameServerValue, &value)) {
    std::string server = FirstOfList(value);
    if (!server.empty()) return server;
  }
  if (plat::ReadSetting(kSockwellKey, kDefaultNameServerValue, &value)) {
    std::string server = FirstOfList(value);
    if (!server.empty()) return server;
  }
  std::vector<std::string> system = plat::SystemNameServers();
  return system.empty() ? "127.0.0.1" : system.front();
}

uint32_t DnsReceiveTimeoutMs() {
  std::string value;
  if (!plat::ReadSetting(kSockwellKey, kDnsTimeoutValue, &value) || value.empty() || value.size() > 9)
    return kDefaultDnsTimeoutMs;
  for (char c : value)
    if (c < '0' || c > '9') return kDefaultDnsTimeoutMs;
  unsigned long milliseconds = std::strtoul(value.c_str(), nullptr, 10);
  if (milliseconds == 0) return kDefaultDnsTimeoutMs;
  return milliseconds > kMaxDnsTimeoutMs ? kMaxDnsTimeoutMs : static_cast<uint32_t>(milliseconds);
}

}  // namespace resolve
