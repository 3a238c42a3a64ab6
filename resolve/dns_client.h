// The DNS client's exchange: one question in one UDP datagram to the name
// server, one answer awaited. No retry, no TCP fallback, no cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace resolve {

// Where the name server comes from: the DHCP-assigned server first, then the
// default name-server setting, whose own default is the first IPv4 name
// server of the system's resolver configuration (127.0.0.1 without one).
inline constexpr const char* kTcpipParametersKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
inline constexpr const char* kDhcpNameServerValue = "DhcpNameServer";
inline constexpr const char* kSockwellKey = "SOFTWARE\\Sockwell";
inline constexpr const char* kDefaultNameServerValue = "DefaultNameServer";
// The receive time-out in milliseconds (1 .. 600000), default 5 seconds.
inline constexpr const char* kDnsTimeoutValue = "DnsTimeoutMs";
inline constexpr uint32_t kDefaultDnsTimeoutMs = 5000;
inline constexpr uint32_t kMaxDnsTimeoutMs = 600000;

inline constexpr uint16_t kDnsPort = 53;
// The most of one response the commands keep (the shared scratch buffer).
inline constexpr size_t kResponseCapacity = 31810;

// The name server's text: an IPv4 address in dotted form or a host name.
std::string FindNameServer();
uint32_t DnsReceiveTimeoutMs();
// Both, from one reading of the settings store; what the store said is kept
// while the store's stamp stays the same (plat::ReadSettingsStamp), so a
// change takes effect with the next query either way.
struct ExchangeSettings {
  std::string nameServer;
  uint32_t timeoutMs = kDefaultDnsTimeoutMs;
};
ExchangeSettings ReadExchangeSettings();

// Results numbered as the commands' return codes they become.
enum class ExchangeResult : int32_t {
  Done = 0,
  BadName = 3,   // the name cannot be encoded (empty label, label over 63 bytes, too long)
  Failed = 6,    // no usable name-server address, socket, send or receive failure
  TimedOut = 9,  // no acceptable answer before the deadline
};

// Sends the query for `name` and `type` and receives the answer into
// `buffer`; `*received` is its length. An answer is accepted only from the
// server's address and port 53, with the query's ID, the response bit set
// and the question that was sent; anything else is dropped without moving
// the deadline, which is one receive time-out after the send.
[[nodiscard]] ExchangeResult DnsExchange(const std::string& name, uint16_t type, uint8_t* buffer, size_t capacity,
                                         size_t* received);

}  // namespace resolve
