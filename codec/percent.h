// The percent-escape codec of TCP.HexEncode and TCP.HexDecode, on the units
// of a host text: bytes in the 8-bit build, 32-bit code points in the
// Unicode build (Unit = uint8_t or char32_t).
//
// Encoding: space, "&" and a "%" that does not begin an escape already
// ("%" and two hex digits) become %20, %26, %25; a unit with bit 7 set
// becomes "%" and the lower-case hex digits of its low 8 bits; with
// addLineFeeds a carriage return not followed by a line feed gets one. A
// text of a single unit is always escaped ("A" gives "%41"; a lone carriage
// return with addLineFeeds gives "%0d%0A").
//
// Decoding: "%" and two hex digits become the unit of that value, "+" a
// space, a line feed is dropped unless saveLineFeeds; everything else stays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Room the in-place encoder always fits in: three units for each unit of
// the text, and the spare units behind it.
constexpr uint64_t PercentEncodeCapacity(uint64_t n) { return 3 * n + 5; }

// The exact length of the encoding of `text`.
template <typename Unit>
uint64_t PercentEncodedLength(const Unit* text, size_t n, bool addLineFeeds);

// Encodes in one buffer: `buffer` holds `capacity` units, the text in the
// last `n` of them; the result is written from buffer[0] and its length
// returned. Any capacity of at least PercentEncodedLength works: the output
// then never reaches a unit not yet read.
template <typename Unit>
size_t PercentEncodeInPlace(Unit* buffer, size_t capacity, size_t n, bool addLineFeeds);

// Decodes the n units of `text` in place; returns the new length.
template <typename Unit>
size_t PercentDecodeInPlace(Unit* text, size_t n, bool saveLineFeeds);

}  // namespace codec
