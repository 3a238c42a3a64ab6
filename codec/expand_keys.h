// Key replacement of TCP.ExpandKeys: every occurrence of a key in the data
// is replaced, scanning from the front; matches do not overlap, replaced
// text is not scanned again, and a match lies wholly inside the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// The most the data can grow to: n / k * (m - k) + n when the replacement is
// longer than the key (k > 0), else n. Exact in 64 bits; n, k and m come
// from int32 lengths, so it cannot wrap.
constexpr uint64_t ExpandKeysBound(uint64_t n, uint64_t k, uint64_t m) { return m > k ? n / k * (m - k) + n : n; }

// The number of matches the scan replaces.
size_t CountKeys(const uint8_t* data, size_t n, const uint8_t* key, size_t k);

// Replaces in one buffer: `buffer` holds `capacity` units, the data in the
// last `n` of them; the result is written from buffer[0] and its length
// returned. Any capacity of at least the result's length works (the bound
// above, or n + CountKeys * (m - k)): the output never reaches data not yet
// scanned. `replacement` must not lie in `buffer`. k > 0.
size_t ExpandKeysInPlace(uint8_t* buffer, size_t capacity, size_t n, const uint8_t* key, size_t k,
                         const uint8_t* replacement, size_t m);

}  // namespace codec
