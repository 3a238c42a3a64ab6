#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/netinfo.h"
#include "platform/settings.h"
#include "platform/thread_safety.h"
#include "platform/threads.h"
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

// What the settings store said, kept with the store's stamp: an exchange
// asks for the settings every time so that a change takes effect with the
// next query, and while the stamp stays the same the store need not be
// read again for that.
struct StoreReading {
  plat::SettingsStamp stamp;
  std::string nameServer;  // empty: the store names none
  uint32_t timeoutMs = kDefaultDnsTimeoutMs;
};

// Exchanges may run on several threads at once; each takes the lock for the
// copy in or out only, never while the store is read.
plat::CriticalSection readingLock;
std::optional<StoreReading> lastReading SOCK_GUARDED_BY(readingLock);

StoreReading ReadStore(plat::SettingsStamp stamp) {
  // One reading of the store for all three values.
  plat::SettingLookup lookups[] = {
      {kTcpipParametersKey, kDhcpNameServerValue},
      {kSockwellKey, kDefaultNameServerValue},
      {kSockwellKey, kDnsTimeoutValue},
  };
  plat::ReadSettings(lookups, 3);
  StoreReading reading{std::move(stamp), {}, TimeoutOf(lookups[2])};
  for (int i = 0; i < 2 && reading.nameServer.empty(); ++i)
    if (lookups[i].found) reading.nameServer = FirstOfList(lookups[i].value);
  return reading;
}

}  // namespace

ExchangeSettings ReadExchangeSettings() {
  // The stamp is taken before the store is read: a change made while it is
  // read gives the next call another stamp, and so another reading.
  plat::SettingsStamp stamp = plat::ReadSettingsStamp();
  ExchangeSettings settings;
  bool kept = false;
  {
    plat::ScopedLock guard(readingLock);
    if (lastReading && lastReading->stamp.settled && lastReading->stamp == stamp) {
      settings.nameServer = lastReading->nameServer;
      settings.timeoutMs = lastReading->timeoutMs;
      kept = true;
    }
  }
  if (!kept) {
    StoreReading reading = ReadStore(std::move(stamp));
    settings.nameServer = reading.nameServer;
    settings.timeoutMs = reading.timeoutMs;
    plat::ScopedLock guard(readingLock);
    if (reading.stamp.settled) {
      lastReading = std::move(reading);
    } else {
      lastReading.reset();
    }
  }
  // The system's resolver configuration is read each time it is needed.
  if (settings.nameServer.empty()) {
    std::vector<std::string> system = plat::SystemNameServers();
    settings.nameServer = system.empty() ? "127.0.0.1" : system.front();
  }
  return settings;
}

std::string FindNameServer() { return ReadExchangeSettings().nameServer; }

uint32_t DnsReceiveTimeoutMs() { return ReadExchangeSettings().timeoutMs; }

}  // namespace resolve
