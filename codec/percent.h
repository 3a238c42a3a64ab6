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
//
// PercentDecode is the one decoder of the libraries: TCP.HexDecode, the
// read commands' xlateFlag, a served request's data by the server modes and
// its arguments all decode through it, each with its rules.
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

// What the decoder does with the units it meets.
struct PercentRules {
  enum class Linefeeds : uint8_t {
    Keep,
    Drop,        // every line feed
    DropAfterCr  // a line feed right after a carriage return (of the input)
  };
  bool escapes = true;         // "%" and two hex digits to the unit of that value
  bool plusAsSpace = true;     // "+" to a space
  uint32_t ampersandAs = '&';  // what "&" becomes
  Linefeeds linefeeds = Linefeeds::Keep;
};

// The value of a hex digit (either case), -1 for any other unit; compared
// on the whole code, so U+0141 is no "A".
constexpr int HexDigitValue(uint32_t code) {
  if (code >= '0' && code <= '9') return static_cast<int>(code - '0');
  if (code >= 'a' && code <= 'f') return static_cast<int>(code - 'a' + 10);
  if (code >= 'A' && code <= 'F') return static_cast<int>(code - 'A' + 10);
  return -1;
}

// Decodes the n units of `text` in place, units before `split` by
// `before` and the rest by `after`; returns the new length. An escape is
// looked for within the n units; decoding never makes the text longer, so
// the output never overtakes the input.
template <typename Unit>
size_t PercentDecode(Unit* text, size_t n, size_t split, const PercentRules& before, const PercentRules& after);

// Decodes the n units of `text` in place; returns the new length.
template <typename Unit>
size_t PercentDecodeInPlace(Unit* text, size_t n, bool saveLineFeeds);

}  // namespace codec
