// IP numbers: an IPv4 address held in a host number as the four address
// bytes in network order read as an unsigned little-endian 32-bit integer
// (1.2.3.4 is 67305985), and the conversions the address commands make.
#pragma once

#include <cstdint>
#include <string>

namespace resolve {

// An IP number as the host passes it, a double: truncated toward zero and
// its low 32 bits taken, without any conversion the language leaves
// undefined (NaN, infinities and values beyond the integer range give their
// defined results: NaN and infinities 0, others their exact low 32 bits).
uint32_t IpNumberFromHost(double value);
// The number handed back to the host, 0 .. 4294967295.
inline double IpNumberToHost(uint32_t ipNumber) { return static_cast<double>(ipNumber); }

// Between an IP number and an address in network byte order as the socket
// layer holds it (the same bytes in memory on any machine).
uint32_t NetworkOrderOf(uint32_t ipNumber);
uint32_t IpNumberOf(uint32_t addressNetworkOrder);

// The dotted text, least significant byte first: 16908480 gives 192.0.2.1.
std::string IpNumberToText(uint32_t ipNumber);
// The dotted-address parser of the socket layer (inet_addr, with its short,
// octal and hexadecimal forms); a text that is no address gives 4294967295,
// as 255.255.255.255 does.
uint32_t IpNumberFromText(const std::string& text);

}  // namespace resolve
