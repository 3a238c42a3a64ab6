// The adapter table, the machine's own address, the system's name servers,
// the elapsed-time clock and the random source.
#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "platform/sockets.h"

namespace plat {

namespace {

// ---- Interface types -------------------------------------------------------------

struct HardwareTypeMapping {
  uint16_t hardwareType;  // ARPHRD_*
  uint32_t adapterType;
};

constexpr HardwareTypeMapping kHardwareTypes[] = {
    {ARPHRD_ETHER, kAdapterEthernet},
    {ARPHRD_EETHER, kAdapterEthernet},
    {ARPHRD_LOOPBACK, kAdapterLoopback},
    {ARPHRD_PPP, kAdapterPpp},
    {ARPHRD_SLIP, kAdapterSlip},
    {ARPHRD_CSLIP, kAdapterSlip},
    {ARPHRD_SLIP6, kAdapterSlip},
    {ARPHRD_CSLIP6, kAdapterSlip},
    {ARPHRD_FDDI, kAdapterFddi},
    {ARPHRD_IEEE802, kAdapterTokenRing},
    {ARPHRD_IEEE802_TR, kAdapterTokenRing},
    {ARPHRD_IEEE80211, kAdapterIeee80211},
    {ARPHRD_IEEE80211_RADIOTAP, kAdapterIeee80211},
    {ARPHRD_TUNNEL, kAdapterTunnel},
    {ARPHRD_TUNNEL6, kAdapterTunnel},
    {ARPHRD_SIT, kAdapterTunnel},
    {ARPHRD_IPGRE, kAdapterTunnel},
    {ARPHRD_NONE, kAdapterTunnel},  // tun devices, WireGuard
};

bool IsWireless(const std::string& name) {
  // A wireless card reports itself as Ethernet; sysfs tells it apart.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return false;
  std::ifstream probe("/sys/class/net/" + name + "/phy80211/index");
  return probe.good();
}

uint32_t AdapterTypeOf(uint16_t hardwareType, const std::string& name) {
  for (const HardwareTypeMapping& mapping : kHardwareTypes) {
    if (mapping.hardwareType != hardwareType) continue;
    if (mapping.adapterType == kAdapterEthernet && IsWireless(name)) return kAdapterIeee80211;
    return mapping.adapterType;
  }
  return kAdapterOther;
}

// "eth0:1" is an address label of eth0, not an interface of its own.
std::string BaseName(const char* name) {
  std::string text = name != nullptr ? name : "";
  size_t colon = text.find(':');
  if (colon != std::string::npos) text.resize(colon);
  return text;
}

// The default routes' gateways by interface name, from the kernel's routing
// table (one line per route, addresses as the hex of their network-order
// bytes read natively).
std::map<std::string, uint32_t> DefaultGateways() {
  std::map<std::string, uint32_t> gateways;
  std::ifstream table("/proc/net/route");
  std::string line;
  std::getline(table, line);  // column titles
  for (int lines = 0; lines < 100000 && std::getline(table, line); ++lines) {
    char name[IF_NAMESIZE + 1] = {};
    unsigned long destination = 0, gateway = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%16s %lx %lx %lx", name, &destination, &gateway, &flags) != 4) continue;
    constexpr unsigned long kRouteUp = 0x1, kRouteGateway = 0x2;  // RTF_UP, RTF_GATEWAY
    if (destination != 0 || (flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway)) continue;
    gateways.emplace(name, static_cast<uint32_t>(gateway));  // the first default route wins
  }
  return gateways;
}

}  // namespace

AdapterTableResult ReadAdapterTable(std::vector<AdapterInfo>* adapters) {
  if (adapters == nullptr) return AdapterTableResult::Failed;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return errno == ENOMEM ? AdapterTableResult::NoMemory : AdapterTableResult::Failed;
  try {
    std::map<std::string, AdapterInfo> byName;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      std::string name = BaseName(entry->ifa_name);
      if (name.empty() || entry->ifa_addr == nullptr) continue;
      AdapterInfo& adapter = byName[name];
      adapter.name = name;
      if (entry->ifa_addr->sa_family == AF_PACKET) {
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        adapter.index = static_cast<uint32_t>(link->sll_ifindex);
        adapter.type = AdapterTypeOf(link->sll_hatype, name);
        adapter.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        size_t length = std::min<size_t>(link->sll_halen, kMaxHardwareAddress);
        length = std::min(length, sizeof link->sll_addr);
        std::memcpy(adapter.hardwareAddress, link->sll_addr, length);
        adapter.hardwareAddressLength = static_cast<uint32_t>(length);
      } else if (entry->ifa_addr->sa_family == AF_INET) {
        AdapterAddress address;
        address.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        if (entry->ifa_netmask != nullptr)
          address.mask = reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr;
        adapter.addresses.push_back(address);
        if (adapter.index == 0) adapter.index = if_nametoindex(name.c_str());
        if (adapter.hardwareAddressLength == 0 && adapter.type == kAdapterOther) {
          // No link entry yet (it comes first as a rule); flags from here.
          adapter.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
          if ((entry->ifa_flags & IFF_LOOPBACK) != 0) adapter.type = kAdapterLoopback;
        }
      }
    }
    freeifaddrs(list);
    list = nullptr;

    std::map<std::string, uint32_t> gateways = DefaultGateways();
    std::vector<AdapterInfo> table;
    table.reserve(byName.size());
    for (auto& [name, adapter] : byName) {
      auto gateway = gateways.find(name);
      if (gateway != gateways.end()) adapter.gateway = gateway->second;
      table.push_back(std::move(adapter));
    }
    std::stable_sort(table.begin(), table.end(),
                     [](const AdapterInfo& a, const AdapterInfo& b) { return a.index < b.index; });
    *adapters = std::move(table);
    return AdapterTableResult::Done;
  } catch (const std::bad_alloc&) {
    if (list != nullptr) freeifaddrs(list);
    return AdapterTableResult::NoMemory;
  }
}

std::vector<std::string> SystemNameServers() {
  std::ifstream file("/etc/resolv.conf");
  std::ostringstream text;
  text << file.rdbuf();
  return NameServersOfResolverText(text.str());
}

// ---- Clock and random ------------------------------------------------------------------

uint64_t ElapsedClock100ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u;
}

bool RandomBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  // getrandom hands out at most 32 MiB per call and may be interrupted.
  for (int attempts = 0; done < length && attempts < 1000; ++attempts) {
    ssize_t got = getrandom(bytes + done, length - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      return false;
    }
  }
  return done == length;
}

}  // namespace plat
