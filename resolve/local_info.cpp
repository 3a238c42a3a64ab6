#include "resolve/local_info.h"

#include <cstdio>

#include "resolve/ip_number.h"

namespace resolve {

namespace {

struct AdapterTypeNameEntry {
  uint32_t type;
  const char* name;
};

constexpr AdapterTypeNameEntry kAdapterTypeNames[] = {
    {plat::kAdapterOther, "Other"}, {plat::kAdapterEthernet, "Ethernet"}, {plat::kAdapterTokenRing, "Token Ring"},
    {plat::kAdapterFddi, "FDDI"},   {plat::kAdapterPpp, "PPP"},           {plat::kAdapterLoopback, "Lookback"},
    {plat::kAdapterSlip, "Slip"},
};

std::string FormatHardwareAddress(const plat::AdapterInfo& adapter, const char* format) {
  uint8_t bytes[6] = {};
  for (uint32_t i = 0; i < 6 && i < adapter.hardwareAddressLength && i < plat::kMaxHardwareAddress; ++i)
    bytes[i] = adapter.hardwareAddress[i];
  char text[18];
  std::snprintf(text, sizeof text, format, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
  return text;
}

}  // namespace

const char* AdapterTypeName(uint32_t type) {
  for (const AdapterTypeNameEntry& entry : kAdapterTypeNames)
    if (entry.type == type) return entry.name;
  return "Unknown";
}

std::string CompactHardwareAddress(const plat::AdapterInfo& adapter) {
  return FormatHardwareAddress(adapter, "%02x%02x%02x%02x%02x%02x");
}

std::string ColonHardwareAddress(const plat::AdapterInfo& adapter) {
  return FormatHardwareAddress(adapter, "%02X:%02X:%02X:%02X:%02X:%02X");
}

std::string FirstAddressText(const plat::AdapterInfo& adapter) {
  uint32_t address = adapter.addresses.empty() ? 0 : adapter.addresses.front().address;
  return IpNumberToText(IpNumberOf(address));
}

std::string HardwareAddressOf(const std::vector<plat::AdapterInfo>& adapters, const std::string& addressText) {
  for (const plat::AdapterInfo& adapter : adapters)
    if (!adapter.addresses.empty() && FirstAddressText(adapter) == addressText) return CompactHardwareAddress(adapter);
  return {};
}

std::vector<AdapterRow> AdapterRows(const std::vector<plat::AdapterInfo>& adapters) {
  std::vector<AdapterRow> rows;
  for (const plat::AdapterInfo& adapter : adapters) {
    if (adapter.type == plat::kAdapterEthernet) {
      rows.push_back({"AF_LINK", ColonHardwareAddress(adapter), adapter.name});
      rows.push_back({"AF_INET", FirstAddressText(adapter), adapter.name});
    } else {
      rows.push_back({AdapterTypeName(adapter.type), ColonHardwareAddress(adapter), adapter.name});
    }
  }
  return rows;
}

LocalAddress FindLocalAddress() {
  plat::LocalIdentity identity = plat::FindLocalIdentity();
  return {IpNumberOf(identity.address), identity.hostName};
}

}  // namespace resolve
