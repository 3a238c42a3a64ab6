// Table-driven Base64. The encoder turns each 12-bit half of a 3-byte group
// into two characters with one lookup; the decoder turns each character into
// its bits already placed in the output word, with a marker bit for bytes
// outside the alphabet, so a clean group of four costs four lookups, one OR
// and one test.
#include "codec/base64.h"

#include <array>
#include <bit>
#include <cstring>

namespace codec {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Two characters for every 12-bit value, first character in the low byte
// (the order they take in memory on a little-endian machine).
constexpr std::array<uint16_t, 4096> kPairs = [] {
  std::array<uint16_t, 4096> pairs{};
  for (unsigned v = 0; v < 4096; ++v) {
    pairs[v] =
        static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[v >> 6]) | static_cast<uint8_t>(kAlphabet[v & 63]) << 8);
  }
  return pairs;
}();

// Six-bit value of each byte, -1 outside the alphabet.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> values{};
  for (int8_t& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return values;
}();

// The bits of the character at place `slot` (0-3) of a group, where they
// land in the little-endian word of the group's three output bytes; bytes
// outside the alphabet give kBad.
constexpr uint32_t kBad = 0x01000000;
constexpr uint32_t Placed(int slot, uint32_t v) {
  switch (slot) {
    case 0:
      return v << 2;
    case 1:
      return (v >> 4) | (v & 0xF) << 12;
    case 2:
      return (v >> 2) << 8 | (v & 0x3) << 22;
    default:
      return v << 16;
  }
}
constexpr std::array<std::array<uint32_t, 256>, 4> kPlaced = [] {
  std::array<std::array<uint32_t, 256>, 4> tables{};
  for (int slot = 0; slot < 4; ++slot) {
    for (int c = 0; c < 256; ++c) {
      tables[slot][c] = kValues[c] < 0 ? kBad : Placed(slot, static_cast<uint32_t>(kValues[c]));
    }
  }
  return tables;
}();

inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (kLittleEndian) x = __builtin_bswap64(x);
  return x;
}

// Four characters of one 24-bit group.
inline void EncodeGroup(uint32_t group, char* out) {
  const uint16_t high = kPairs[group >> 12];
  const uint16_t low = kPairs[group & 0xFFF];
  out[0] = static_cast<char>(high & 0xFF);
  out[1] = static_cast<char>(high >> 8);
  out[2] = static_cast<char>(low & 0xFF);
  out[3] = static_cast<char>(low >> 8);
}

bool IsLineBreak(uint8_t c) { return c == '\r' || c == '\n'; }

}  // namespace

size_t Base64Encode(const uint8_t* in, size_t n, char* out) {
  size_t i = 0;
  char* o = out;
  if constexpr (kLittleEndian) {
    // One 8-byte load holds two whole groups; eight characters go out in
    // one store.
    while (i + 8 <= n) {
      const uint64_t x = LoadBigEndian64(in + i);
      const auto first = static_cast<uint32_t>(x >> 40);
      const auto second = static_cast<uint32_t>(x >> 16) & 0xFFFFFF;
      const uint64_t chars = uint64_t{kPairs[first >> 12]} | uint64_t{kPairs[first & 0xFFF]} << 16 |
                             uint64_t{kPairs[second >> 12]} << 32 | uint64_t{kPairs[second & 0xFFF]} << 48;
      std::memcpy(o, &chars, 8);
      o += 8;
      i += 6;
    }
  }
  for (; i + 3 <= n; i += 3, o += 4) EncodeGroup(uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2], o);
  const size_t rest = n - i;
  if (rest != 0) {
    const uint32_t group = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    EncodeGroup(group, o);
    o[3] = '=';
    if (rest == 1) o[2] = '=';
    o += 4;
  }
  return static_cast<size_t>(o - out);
}

size_t Base64Decode(const uint8_t* in, size_t n, uint8_t* out) {
  size_t i = 0;
  while (i < n && (in[i] == ' ' || in[i] == '\t' || IsLineBreak(in[i]))) ++i;
  uint8_t* o = out;
  for (;;) {
    if constexpr (kLittleEndian) {
      // Clean groups. At least eight characters remain, so the fourth byte
      // of the store lies inside the room the caller gave, and it never
      // reaches a character not yet read when decoding in place.
      while (i + 8 <= n) {
        const uint32_t word = kPlaced[0][in[i]] | kPlaced[1][in[i + 1]] | kPlaced[2][in[i + 2]] | kPlaced[3][in[i + 3]];
        if (word & kBad) break;
        std::memcpy(o, &word, 4);
        o += 3;
        i += 4;
      }
    }
    // One group the slow way: line breaks skipped, the run ends at the
    // first byte outside the alphabet or at the end of the data.
    uint32_t bits = 0;
    int count = 0;
    while (count < 4 && i < n) {
      const uint8_t c = in[i];
      if (IsLineBreak(c)) {
        ++i;
        continue;
      }
      const int8_t v = kValues[c];
      if (v < 0) break;
      bits = bits << 6 | static_cast<uint32_t>(v);
      ++count;
      ++i;
    }
    switch (count) {
      case 4:
        o[0] = static_cast<uint8_t>(bits >> 16);
        o[1] = static_cast<uint8_t>(bits >> 8);
        o[2] = static_cast<uint8_t>(bits);
        o += 3;
        continue;
      case 3:
        o[0] = static_cast<uint8_t>(bits >> 10);
        o[1] = static_cast<uint8_t>(bits >> 2);
        o += 2;
        break;
      case 2:
        *o++ = static_cast<uint8_t>(bits >> 4);
        break;
      case 1:
        *o++ = static_cast<uint8_t>(bits << 2);
        break;
      default:
        break;
    }
    return static_cast<size_t>(o - out);
  }
}

}  // namespace codec
