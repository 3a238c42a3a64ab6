// The adapter table from GetAdaptersAddresses, the name servers from
// GetNetworkParams, ping on the ICMP service, the clock and random bytes.
#include "platform/win32/internal.h"
// After winsock2.h and windows.h, which the IP helper headers need.
#include <iphlpapi.h>
#include <bcrypt.h>
#include <icmpapi.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/netinfo.h"

namespace plat {

namespace {

uint32_t MaskOfPrefix(uint8_t prefixLength) {
  const uint32_t hostOrder = prefixLength == 0 ? 0 : 0xFFFFFFFFu << (32 - std::min<uint8_t>(prefixLength, 32));
  return htonl(hostOrder);
}

}  // namespace

AdapterTableResult ReadAdapterTable(std::vector<AdapterInfo>* adapters) {
  if (adapters == nullptr) return AdapterTableResult::Failed;
  constexpr ULONG kFlags =
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_GATEWAYS;
  ULONG bytes = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The table may grow between the size query and the call: a few rounds.
  for (int round = 0; round < 4 && result == ERROR_BUFFER_OVERFLOW; ++round) {
    try {
      buffer.resize(bytes);
    } catch (const std::bad_alloc&) {
      return AdapterTableResult::NoMemory;
    }
    result =
        GetAdaptersAddresses(AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &bytes);
  }
  if (result == ERROR_NO_DATA) {
    adapters->clear();
    return AdapterTableResult::Done;
  }
  if (result == ERROR_NOT_ENOUGH_MEMORY) return AdapterTableResult::NoMemory;
  if (result != ERROR_SUCCESS) return AdapterTableResult::Failed;
  try {
    std::vector<AdapterInfo> table;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
      AdapterInfo info;
      info.name = win32::Utf8FromWide(adapter->FriendlyName);
      info.index = adapter->IfIndex;
      // IF_TYPE_* numbers are the interface's: loopback is 24.
      info.type = adapter->IfType;
      info.up = adapter->OperStatus == IfOperStatusUp;
      info.hardwareAddressLength = std::min<ULONG>(adapter->PhysicalAddressLength, kMaxHardwareAddress);
      std::memcpy(info.hardwareAddress, adapter->PhysicalAddress, info.hardwareAddressLength);
      for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
        const sockaddr* address = unicast->Address.lpSockaddr;
        if (address == nullptr || address->sa_family != AF_INET) continue;
        AdapterAddress entry;
        entry.address = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
        entry.mask = MaskOfPrefix(unicast->OnLinkPrefixLength);
        info.addresses.push_back(entry);
      }
      for (auto* gateway = adapter->FirstGatewayAddress; gateway != nullptr; gateway = gateway->Next) {
        const sockaddr* address = gateway->Address.lpSockaddr;
        if (address == nullptr || address->sa_family != AF_INET) continue;
        info.gateway = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
        break;
      }
      if (info.hardwareAddressLength == 0 && info.addresses.empty() && info.type != kAdapterLoopback) continue;
      table.push_back(std::move(info));
    }
    std::sort(table.begin(), table.end(), [](const AdapterInfo& a, const AdapterInfo& b) { return a.index < b.index; });
    *adapters = std::move(table);
  } catch (const std::bad_alloc&) {
    return AdapterTableResult::NoMemory;
  }
  return AdapterTableResult::Done;
}

// ---- Name servers ------------------------------------------------------------------

std::vector<std::string> SystemNameServers() {
  std::vector<std::string> servers;
  ULONG bytes = 0;
  if (GetNetworkParams(nullptr, &bytes) != ERROR_BUFFER_OVERFLOW || bytes == 0) return servers;
  std::vector<unsigned char> buffer(bytes);
  auto* params = reinterpret_cast<FIXED_INFO*>(buffer.data());
  if (GetNetworkParams(params, &bytes) != ERROR_SUCCESS) return servers;
  for (const IP_ADDR_STRING* server = &params->DnsServerList; server != nullptr; server = server->Next) {
    const std::string text = server->IpAddress.String;
    // The list holds IPv4 servers only; an empty first entry means none.
    if (!text.empty() && ParseAddress(text.c_str()) != kAddressNone) servers.push_back(text);
  }
  return servers;
}

// ---- ICMP echo -----------------------------------------------------------------------

// The system's ICMP service: its statuses are already the IP_STATUS
// numbers of the interface, and each handle's replies are its own.
struct IcmpService {
  HANDLE handle;
};

IcmpService* OpenIcmpService() {
  HANDLE handle = IcmpCreateFile();
  if (handle == INVALID_HANDLE_VALUE) {
    SetLastSocketError(static_cast<int32_t>(GetLastError()) == ERROR_ACCESS_DENIED ? kAccessDenied : kNetworkDown);
    return nullptr;
  }
  auto* service = new (std::nothrow) IcmpService{handle};
  if (service == nullptr) {
    IcmpCloseHandle(handle);
    SetLastSocketError(kNoBufferSpace);
  }
  return service;
}

void CloseIcmpService(IcmpService* service) {
  if (service == nullptr) return;
  IcmpCloseHandle(service->handle);
  delete service;
}

bool IcmpUsesRawSocket(const IcmpService*) { return false; }

uint32_t SendEcho(IcmpService* service, uint32_t destination, uint32_t timeoutMs, EchoReply* reply,
                  uint32_t* lastStatus) {
  if (lastStatus != nullptr) *lastStatus = kIcmpGeneralFailure;
  if (service == nullptr) return 0;
  // Room for one reply, its data (none) and an ICMP error's 8 bytes.
  unsigned char buffer[sizeof(ICMP_ECHO_REPLY) + 8 + 32] = {};
  const DWORD replies = IcmpSendEcho(service->handle, destination, nullptr, 0, nullptr, buffer, sizeof buffer,
                                     timeoutMs == 0 ? 1 : timeoutMs);
  if (replies == 0) {
    const DWORD error = GetLastError();
    if (lastStatus != nullptr)
      *lastStatus = error >= 11000 && error < 11100 ? static_cast<uint32_t>(error) : uint32_t{kIcmpGeneralFailure};
    return 0;
  }
  const auto* echo = reinterpret_cast<const ICMP_ECHO_REPLY*>(buffer);
  if (reply != nullptr) {
    reply->address = echo->Address;
    reply->status = echo->Status;
    reply->roundTripMs = echo->RoundTripTime;
    reply->ttl = echo->Options.Ttl;
  }
  if (lastStatus != nullptr) *lastStatus = echo->Status;
  return 1;
}

// ---- Clock and random ------------------------------------------------------------------

uint64_t ElapsedClock100ns() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    return static_cast<uint64_t>(value.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  return ticks / frequency * 10000000u + ticks % frequency * 10000000u / frequency;
}

bool RandomBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    const ULONG part = static_cast<ULONG>(std::min<size_t>(length, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    bytes += part;
    length -= part;
  }
  return true;
}

}  // namespace plat
