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

uint32_t TimeoutOf(const plat::SettingLookup& lookup) {
  const std::string& value = lookup.value;
  if (!lookup.found || value.empty() || value.size() > 9) return kDefaultDnsTimeoutMs;
  for (char c : value)
    if (c < '0' || c > '9') return kDefaultDnsTimeoutMs;
  unsigned long milliseconds = std::strtoul(value.c_str(), nullptr, 10);
  if (milliseconds == 0) return kDefaultDnsTimeoutMs;
  return milliseconds > kMaxDnsTimeoutMs ? kMaxDnsTimeoutMs : static_cast<uint32_t>(milliseconds);
}

}  // namespace

ExchangeSettings ReadExchangeSettings() {
  // One reading of the store for all three values: an exchange reads them
  // every time, so that a change takes effect with the next query.
  plat::SettingLookup lookups[] = {
      {kTcpipParametersKey, kDhcpNameServerValue},
      {kSockwellKey, kDefaultNameServerValue},
      {kSockwellKey, kDnsTimeoutValue},
  };
  plat::ReadSettings(lookups, 3);
  ExchangeSettings settings;
  settings.timeoutMs = TimeoutOf(lookups[2]);
  for (int i = 0; i < 2 && settings.nameServer.empty(); ++i)
    if (lookups[i].found) settings.nameServer = FirstOfList(lookups[i].value);
  if (settings.nameServer.empty()) {
    std::vector<std::string> system = plat::SystemNameServers();
    settings.nameServer = system.empty() ? "127.0.0.1" : system.front();
  }
  return settings;
}

std::string FindNameServer() { return ReadExchangeSettings().nameServer; }

uint32_t DnsReceiveTimeoutMs() { return ReadExchangeSettings().timeoutMs; }

}  // namespace resolve
