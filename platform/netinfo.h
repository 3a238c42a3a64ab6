// Network information of the machine, in place of the IP helper and ICMP
// services of WinSock's platform: the adapter table (GetAdaptersInfo), the
// ICMP echo service (IcmpCreateFile, IcmpSendEcho, IcmpCloseHandle), the
// machine's own IPv4 address, the system's name servers, a clock for elapsed
// times and a random source.
//
// Addresses are IPv4 in network byte order, as in SocketAddress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"

namespace plat {

// ---- Adapter table ------------------------------------------------------------

// Interface type codes of the IP helper (IF_TYPE_*).
enum AdapterType : uint32_t {
  kAdapterOther = 1,
  kAdapterEthernet = 6,
  kAdapterTokenRing = 9,
  kAdapterFddi = 15,
  kAdapterPpp = 23,
  kAdapterLoopback = 24,
  kAdapterSlip = 28,
  kAdapterIeee80211 = 71,
  kAdapterTunnel = 131,
};

struct AdapterAddress {
  uint32_t address = 0;  // network byte order
  uint32_t mask = 0;     // network byte order
};

inline constexpr size_t kMaxHardwareAddress = 8;  // MAX_ADAPTER_ADDRESS_LENGTH

struct AdapterInfo {
  std::string name;    // the interface's name (eth0), also its description
  uint32_t index = 0;  // the interface index
  uint32_t type = kAdapterOther;
  bool up = false;  // administratively up and running
  uint8_t hardwareAddress[kMaxHardwareAddress] = {};
  uint32_t hardwareAddressLength = 0;
  // IPv4 addresses in the order the system lists them; may be empty.
  std::vector<AdapterAddress> addresses;
  uint32_t gateway = 0;  // the default route's gateway through it, 0 = none
};

// Results of ReadAdapterTable, numbered as the Windows errors they stand for.
enum class AdapterTableResult : uint32_t {
  Done = 0,      // ERROR_SUCCESS
  NoMemory = 8,  // ERROR_NOT_ENOUGH_MEMORY
  Failed = 31,   // ERROR_GEN_FAILURE: the system would not list its interfaces
};

// Every interface that has a hardware type or an IPv4 address, ordered by
// interface index. `adapters` is replaced only on Done.
[[nodiscard]] PLATFORM_API AdapterTableResult ReadAdapterTable(std::vector<AdapterInfo>* adapters);

// ---- The machine's own address ---------------------------------------------------

struct LocalIdentity {
  uint32_t address = 0;  // network byte order
  std::string hostName;  // the official name of the host name's look-up
};

// The host name is looked up as gethostbyname would; its first address is
// the local address unless it is a loopback address (Debian maps the host
// name to 127.0.1.1), in which case the first IPv4 address of an up,
// non-loopback interface takes its place. Without either the loopback
// address stays, 127.0.0.1 when the look-up failed. When the look-up fails
// the host name is the machine's name as it stands. Never fails.
PLATFORM_API LocalIdentity FindLocalIdentity();

// The first up, non-loopback interface's first IPv4 address; 0 when none.
PLATFORM_API uint32_t FirstInterfaceAddress();

// ---- Name servers ------------------------------------------------------------------

// The IPv4 name servers of the system's resolver configuration, in dotted
// form and in the order given; IPv6 entries are left out.
PLATFORM_API std::vector<std::string> SystemNameServers();
// The same from the text of a resolver configuration (resolv.conf).
PLATFORM_API std::vector<std::string> NameServersOfResolverText(const std::string& text);

// ---- ICMP echo -----------------------------------------------------------------------

// The status of one echo (IP_STATUS of the ICMP service).
enum IcmpStatus : uint32_t {
  kIcmpSuccess = 0,
  kIcmpBufferTooSmall = 11001,
  kIcmpNetUnreachable = 11002,
  kIcmpHostUnreachable = 11003,
  kIcmpProtocolUnreachable = 11004,
  kIcmpPortUnreachable = 11005,
  kIcmpNoResources = 11006,
  kIcmpBadOption = 11007,
  kIcmpHardwareError = 11008,
  kIcmpPacketTooBig = 11009,
  kIcmpTimedOut = 11010,
  kIcmpBadRequest = 11011,
  kIcmpBadRoute = 11012,
  kIcmpTtlExpiredTransit = 11013,
  kIcmpTtlExpiredReassembly = 11014,
  kIcmpParameterProblem = 11015,
  kIcmpSourceQuench = 11016,
  kIcmpBadDestination = 11018,
  kIcmpGeneralFailure = 11050,
};

struct EchoReply {
  uint32_t address = 0;  // who answered, network byte order
  uint32_t status = kIcmpSuccess;
  uint32_t roundTripMs = 0;
  uint8_t ttl = 0;
};

// An open ICMP echo service. Each handle owns its own socket, so replies of
// one handle never reach another. A handle is used by one thread at a time.
struct IcmpService;

// Opens the service: an unprivileged ICMP datagram socket where the system
// allows one (ping_group_range), a raw ICMP socket otherwise. Null, with the
// socket layer's last error set, when neither can be had.
[[nodiscard]] PLATFORM_API IcmpService* OpenIcmpService();
PLATFORM_API void CloseIcmpService(IcmpService* service);
// True when the service runs on a raw socket.
PLATFORM_API bool IcmpUsesRawSocket(const IcmpService* service);

// Sends one echo request without data to `destination` and waits at most
// `timeoutMs` for its answer. Returns the number of replies (1 or 0), as
// IcmpSendEcho does; an error answer (destination unreachable, time
// exceeded) is a reply with the matching status. With 0, `*lastStatus` tells
// why: kIcmpTimedOut, or kIcmpGeneralFailure and friends for a failed send.
// Replies are matched by sequence number: the system rewrites the identifier
// of datagram ICMP sockets.
PLATFORM_API uint32_t SendEcho(IcmpService* service, uint32_t destination, uint32_t timeoutMs, EchoReply* reply,
                               uint32_t* lastStatus);

// ---- Clock and random ------------------------------------------------------------------

// A monotonic clock in 100-nanosecond units (the unit of the system time of
// the ICMP service's users), for elapsed times only.
PLATFORM_API uint64_t ElapsedClock100ns();

// Fills `buffer` from the system's random source (getrandom); false when the
// source failed, in which case the buffer must not be used.
[[nodiscard]] PLATFORM_API bool RandomBytes(void* buffer, size_t length);

}  // namespace plat
