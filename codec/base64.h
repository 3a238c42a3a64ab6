// Base64 of RFC 4648: the standard alphabet, "=" padding, no line breaks.
//
// The decoder takes the host's lenient reading of a field: carriage returns
// and line feeds are ignored wherever they stand, leading spaces and tabs
// are skipped, and decoding stops at the first byte outside the alphabet
// ("=", a space, anything else); what follows is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Characters of the encoding of n bytes: 4 * ceil(n / 3), exact in 64 bits.
constexpr uint64_t Base64EncodedLength(uint64_t n) { return (n / 3 + (n % 3 != 0)) * 4; }
// An upper bound of the bytes decoded from n characters: 3 * ceil(n / 4).
constexpr uint64_t Base64DecodedBound(uint64_t n) { return (n / 4 + (n % 4 != 0)) * 3; }

// Writes Base64EncodedLength(n) characters to `out` (no NUL); returns that
// count. `in` and `out` must not overlap.
size_t Base64Encode(const uint8_t* in, size_t n, char* out);

// Decodes as described above into `out`, which has room for
// Base64DecodedBound(n) bytes; returns the byte count. `out` may be `in`
// itself: the decoder never writes ahead of what it has read.
//
// A run whose last group holds a single character (not valid Base64) gives
// one byte more for it: the character's six bits, then two zero bits.
size_t Base64Decode(const uint8_t* in, size_t n, uint8_t* out);

}  // namespace codec
