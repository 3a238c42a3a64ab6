// The scan looks for the key's first byte with memchr and moves each run of
// unmatched bytes in one memmove, so the cost is linear in the data and
// small while the key is rare.
#include "codec/expand_keys.h"

#include <cstring>

namespace codec {

namespace {

// The next match at or after `from`, or `n`.
size_t NextMatch(const uint8_t* data, size_t n, size_t from, const uint8_t* key, size_t k) {
  while (from + k <= n) {
    const void* found = std::memchr(data + from, key[0], n - k + 1 - from);
    if (!found) return n;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
    if (std::memcmp(data + at + 1, key + 1, k - 1) == 0) return at;
    from = at + 1;
  }
  return n;
}

}  // namespace

size_t CountKeys(const uint8_t* data, size_t n, const uint8_t* key, size_t k) {
  size_t count = 0;
  for (size_t at = NextMatch(data, n, 0, key, k); at < n; at = NextMatch(data, n, at + k, key, k)) ++count;
  return count;
}

size_t ExpandKeysInPlace(uint8_t* buffer, size_t capacity, size_t n, const uint8_t* key, size_t k,
                         const uint8_t* replacement, size_t m) {
  uint8_t* data = buffer + (capacity - n);
  size_t out = 0;
  size_t from = 0;
  // Each match is compared before its replacement is written, and the
  // output so far never passes the scan position plus the room in front of
  // the data (capacity - result length >= 0).
  for (size_t at = NextMatch(data, n, 0, key, k); at < n; at = NextMatch(data, n, from, key, k)) {
    const size_t run = at - from;
    if (run != 0 && buffer + out != data + from) std::memmove(buffer + out, data + from, run);
    out += run;
    if (m != 0) std::memcpy(buffer + out, replacement, m);
    out += m;
    from = at + k;
  }
  const size_t rest = n - from;
  if (rest != 0 && buffer + out != data + from) std::memmove(buffer + out, data + from, rest);
  return out + rest;
}

}  // namespace codec
