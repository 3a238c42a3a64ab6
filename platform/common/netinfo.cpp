// The parts of network information that are the same on every system: they
// work on the adapter table and the resolver of the system's own part.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/netinfo.h"
#include "platform/sockets.h"

namespace plat {

namespace {

// 127.0.0.0/8: the first byte in network order.
bool IsLoopback(uint32_t addressNetworkOrder) {
  return reinterpret_cast<const uint8_t*>(&addressNetworkOrder)[0] == 127;
}

// Four decimal parts of 0-255 with dots between, nothing else: the form
// inet_pton takes (no shorter or octal forms).
bool IsPlainDottedAddress(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[i - digits] == '0')) return false;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

}  // namespace

uint32_t FirstInterfaceAddress() {
  std::vector<AdapterInfo> adapters;
  if (ReadAdapterTable(&adapters) != AdapterTableResult::Done) return 0;
  for (const AdapterInfo& adapter : adapters) {
    if (!adapter.up || adapter.type == kAdapterLoopback) continue;
    for (const AdapterAddress& address : adapter.addresses)
      if (address.address != 0 && !IsLoopback(address.address)) return address.address;
  }
  return 0;
}

LocalIdentity FindLocalIdentity() {
  LocalIdentity identity;
  char name[256] = {};
  if (GetLocalHostName(name, sizeof name) == 0) identity.hostName = name;
  HostEntry entry;
  if (!identity.hostName.empty() && ResolveHostName(identity.hostName.c_str(), &entry)) {
    identity.hostName = entry.officialName;
    identity.address = entry.addresses.front();
  } else {
    identity.address = MakeSocketAddress(0x7F000001, 0).address;
  }
  if (IsLoopback(identity.address)) {
    uint32_t external = FirstInterfaceAddress();
    if (external != 0) identity.address = external;
  }
  return identity;
}

// ---- Name servers ------------------------------------------------------------------

std::vector<std::string> NameServersOfResolverText(const std::string& text) {
  std::vector<std::string> servers;
  std::istringstream lines(text);
  std::string line;
  for (int count = 0; count < 100000 && std::getline(lines, line); ++count) {
    std::istringstream words(line);
    std::string keyword, server;
    if (!(words >> keyword >> server) || keyword != "nameserver") continue;
    if (IsPlainDottedAddress(server)) servers.push_back(server);
  }
  return servers;
}

}  // namespace plat
