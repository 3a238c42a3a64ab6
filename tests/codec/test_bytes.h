// Small helpers of the codec tests: byte strings and seeded random data.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace codectest {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
inline std::string ToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reproducible random bytes: the same seed gives the same data.
inline Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

// Lengths from 0 to a few MB: every length near the 3- and 4-byte group
// edges and the 64-byte MD5 block, then spread ones.
inline std::vector<size_t> InterestingLengths() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 130; ++n) lengths.push_back(n);
  for (size_t n :
       {255u, 256u, 257u, 1000u, 4095u, 4096u, 4097u, 65535u, 65536u, 100001u, 1u << 20, (1u << 20) + 1, 3u << 20})
    lengths.push_back(n);
  return lengths;
}

}  // namespace codectest
