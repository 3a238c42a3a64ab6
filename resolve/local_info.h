// The local network information as the commands report it: the adapter
// rows of the adapter list, the hardware address of the adapter that holds
// the local address, and the machine's address and name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/netinfo.h"

namespace resolve {

// "Ethernet", "Lookback" (sic: the name host code compares with), ... and
// "Unknown" for codes outside the table.
const char* AdapterTypeName(uint32_t type);

// The first 6 bytes of the hardware address: "001a2b3c4d5e" and
// "00:1A:2B:3C:4D:5E". Missing bytes are 0.
std::string CompactHardwareAddress(const plat::AdapterInfo& adapter);
std::string ColonHardwareAddress(const plat::AdapterInfo& adapter);

// The dotted text of the adapter's first IPv4 address; "0.0.0.0" when it
// has none (the IP helper's empty address).
std::string FirstAddressText(const plat::AdapterInfo& adapter);

// The compact hardware address of the first adapter whose first IPv4
// address is `addressText`; empty when none is.
std::string HardwareAddressOf(const std::vector<plat::AdapterInfo>& adapters, const std::string& addressText);

// The adapter list: per Ethernet adapter an "AF_LINK" row with its hardware
// address and an "AF_INET" row with its first address; per other adapter
// one row with its type name and hardware address. The third column is the
// adapter's name.
using AdapterRow = std::array<std::string, 3>;
std::vector<AdapterRow> AdapterRows(const std::vector<plat::AdapterInfo>& adapters);

// What the shared state records once at its set-up: the local address (as
// an IP number) and the host name. The broadcast, gateway and name-server
// entries hold the same address.
struct LocalAddress {
  uint32_t ipNumber = 0;
  std::string hostName;
};
LocalAddress FindLocalAddress();

}  // namespace resolve
