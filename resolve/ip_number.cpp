#include "resolve/ip_number.h"

#include <cmath>
#include <cstring>

#include "platform/sockets.h"

namespace resolve {

uint32_t IpNumberFromHost(double value) {
  if (!std::isfinite(value)) return 0;
  // fmod is exact, so the remainder is the low 32 bits of the truncated
  // value even where a double no longer holds every integer (beyond 2^53).
  constexpr double kTwoTo32 = 4294967296.0;
  double low = std::fmod(std::trunc(value), kTwoTo32);
  if (low < 0) low += kTwoTo32;
  return static_cast<uint32_t>(low);
}

uint32_t NetworkOrderOf(uint32_t ipNumber) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(ipNumber), static_cast<uint8_t>(ipNumber >> 8),
                            static_cast<uint8_t>(ipNumber >> 16), static_cast<uint8_t>(ipNumber >> 24)};
  uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

uint32_t IpNumberOf(uint32_t addressNetworkOrder) {
  uint8_t bytes[4];
  std::memcpy(bytes, &addressNetworkOrder, sizeof bytes);
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

std::string IpNumberToText(uint32_t ipNumber) {
  std::string text;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) text += '.';
    text += std::to_string((ipNumber >> (8 * octet)) & 0xFF);
  }
  return text;
}

uint32_t IpNumberFromText(const std::string& text) { return IpNumberOf(plat::ParseAddress(text.c_str())); }

}  // namespace resolve
