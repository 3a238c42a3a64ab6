// The percent codec on bytes and on 32-bit characters.
#include "codec/percent.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

template <typename Unit>
std::basic_string<Unit> Units(const std::u32string& text) {
  std::basic_string<Unit> units;
  for (char32_t c : text) units.push_back(static_cast<Unit>(c));
  return units;
}

// Encodes in one buffer of `capacity` (0: the usual 3n + 5).
template <typename Unit>
std::basic_string<Unit> Encode(const std::basic_string<Unit>& text, bool addLineFeeds, size_t capacity = 0) {
  if (capacity == 0) capacity = static_cast<size_t>(codec::PercentEncodeCapacity(text.size()));
  std::basic_string<Unit> buffer(capacity, Unit(0x7E));
  std::copy(text.begin(), text.end(), buffer.end() - static_cast<std::ptrdiff_t>(text.size()));
  const size_t length = codec::PercentEncodeInPlace(buffer.data(), capacity, text.size(), addLineFeeds);
  buffer.resize(length);
  return buffer;
}

template <typename Unit>
std::basic_string<Unit> Decode(std::basic_string<Unit> text, bool saveLineFeeds) {
  text.resize(codec::PercentDecodeInPlace(text.data(), text.size(), saveLineFeeds));
  return text;
}

struct EncodeCase {
  std::u32string in;
  bool addLineFeeds;
  std::u32string out;
};

const EncodeCase kEncodeCases[] = {
    {U"a b&c", false, U"a%20b%26c"},
    {U"100%", false, U"100%25"},
    {U"%41x", false, U"%41x"},  // a "%" before two hex digits stays
    {U"%4", false, U"%254"},    // only one digit follows
    {U"x%4g", false, U"x%254g"},
    {U"%aF", false, U"%aF"},
    {U"\u00e9", false, U"%e9"},  // one unit: always escaped
    {U"A", false, U"%41"},
    {U" ", false, U"%20"},
    {U"\r", false, U"%0d"},
    {U"\r", true, U"%0d%0A"},
    {U"\u00e9A", false, U"%e9A"},
    {U"a\rb", true, U"a\r\nb"},
    {U"a\r\nb", true, U"a\r\nb"},
    {U"a\rb", false, U"a\rb"},
    {U"ab\r", true, U"ab\r\n"},  // nothing after the CR: no line feed follows
    {U"\x7f\x80\xff", false, U"\x7f%80%ff"},
    {U"+\n", false, U"+\n"},
    {U"", false, U""},
};

template <typename Unit>
void CheckEncodeCases() {
  for (const EncodeCase& c : kEncodeCases) {
    const auto in = Units<Unit>(c.in);
    const auto expected = Units<Unit>(c.out);
    EXPECT_EQ(Encode(in, c.addLineFeeds), expected) << std::string(c.in.begin(), c.in.end());
    EXPECT_EQ(codec::PercentEncodedLength(in.data(), in.size(), c.addLineFeeds), expected.size());
    if (!expected.empty()) {
      EXPECT_EQ(Encode(in, c.addLineFeeds, expected.size()), expected);  // exact room
    }
  }
}

TEST(Percent, EncodesBytes) { CheckEncodeCases<uint8_t>(); }
TEST(Percent, EncodesCharacters) { CheckEncodeCases<char32_t>(); }

TEST(Percent, CharactersEscapeByBit7AndTheirLowByte) {
  const struct {
    std::u32string in, out;
  } cases[] = {
      {U"x\u20ac", U"x%ac"},     // bit 7 of 0x20AC is set
      {U"x\u0141", U"x\u0141"},  // bit 7 of 0x141 is clear: kept whole
      {U"x\U0001F600", U"x\U0001F600"},
      {U"x\U0001F680", U"x%80"},
      {U"%\u0141\u0141", U"%25\u0141\u0141"},  // U+0141 is no hex digit "A"
  };
  for (const auto& c : cases) EXPECT_EQ(Encode<char32_t>(c.in, false), c.out);
}

struct DecodeCase {
  std::u32string in;
  bool saveLineFeeds;
  std::u32string out;
};

const DecodeCase kDecodeCases[] = {
    {U"a%20b+c%2", false, U"a b c%2"},  // the unfinished escape stays
    {U"x\ny", false, U"xy"},
    {U"x\ny", true, U"x\ny"},
    {U"a\r\nb", false, U"a\rb"},  // carriage returns are copied
    {U"%41%6a%6A", false, U"Ajj"},
    {U"%e9", false, U"\u00e9"},
    {U"%%41", false, U"%A"},
    {U"%4g", false, U"%4g"},
    {U"%", false, U"%"},
    {U"+", false, U" "},
    {U"%2B", false, U"+"},  // an escaped "+" is no space
    {U"", false, U""},
};

template <typename Unit>
void CheckDecodeCases() {
  for (const DecodeCase& c : kDecodeCases) {
    EXPECT_EQ(Decode(Units<Unit>(c.in), c.saveLineFeeds), Units<Unit>(c.out)) << std::string(c.in.begin(), c.in.end());
  }
}

TEST(Percent, DecodesBytes) { CheckDecodeCases<uint8_t>(); }
TEST(Percent, DecodesCharacters) {
  CheckDecodeCases<char32_t>();
  EXPECT_EQ(Decode<char32_t>(U"%\u0141\u0141\u20ac", false), U"%\u0141\u0141\u20ac");
}

// Random texts full of the special bytes: the length predicted is the one
// written, and the exact room gives the same output as the usual room (the
// encoder never overwrites a unit it has not read).
TEST(Percent, InPlaceEncodingNeedsNoMoreThanTheExactRoom) {
  const uint8_t alphabet[] = {'a', ' ', '&', '%', '4', 'f', 'g', '\r', '\n', '+', 0x80, 0xE9, 0x7F};
  std::mt19937 generator(7);
  for (int round = 0; round < 400; ++round) {
    std::basic_string<uint8_t> text(generator() % 64, 0);
    for (uint8_t& c : text) c = alphabet[generator() % sizeof alphabet];
    for (bool addLineFeeds : {false, true}) {
      const auto usual = Encode(text, addLineFeeds);
      ASSERT_EQ(codec::PercentEncodedLength(text.data(), text.size(), addLineFeeds), usual.size());
      if (!usual.empty()) {
        ASSERT_EQ(Encode(text, addLineFeeds, usual.size()), usual);
      }
    }
  }
}

// Texts without "%", "+", CR and LF come back whole from a round trip.
TEST(Percent, DecodingUndoesEncoding) {
  std::mt19937 generator(11);
  for (int round = 0; round < 400; ++round) {
    std::basic_string<uint8_t> text(2 + generator() % 100, 0);
    for (uint8_t& c : text) {
      do c = static_cast<uint8_t>(generator());
      while (c == '%' || c == '+' || c == '\r' || c == '\n');
    }
    ASSERT_EQ(Decode(Encode(text, false), false), text);
  }
}

}  // namespace

// The one decoder under the rules of its callers: the server modes split a
// request at its first line, the read commands turn '&' into the alias up
// to the first CR, line feeds go always, never, or only after a CR.
TEST(Percent, DecodesByRulesOnEachSideOfTheSplit) {
  using Linefeeds = codec::PercentRules::Linefeeds;
  codec::PercentRules firstLine, rest, verbatim;
  firstLine.ampersandAs = '|';
  firstLine.linefeeds = rest.linefeeds = verbatim.linefeeds = Linefeeds::DropAfterCr;
  verbatim.escapes = verbatim.plusAsSpace = false;
  const struct {
    const char* label;
    std::string in;
    size_t split;
    const codec::PercentRules &before, &after;
    std::string out;
  } cases[] = {
      {"an escape is decoded once", "100%2541", 8, rest, rest, "100%41"},
      {"'&' as the alias before the split only", "a&b\r\nc&d", 4, firstLine, rest, "a|b\rc&d"},
      {"a line feed after a CR across the split", "a\r\nb\n\nc", 2, firstLine, rest, "a\rb\n\nc"},
      {"as sent after the split", "%41+\r\n%41+", 4, rest, verbatim, "A \r%41+"},
      {"an escape cut by the text's end stays", "x%4", 3, rest, rest, "x%4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = c.in;
    text.resize(codec::PercentDecode(reinterpret_cast<uint8_t*>(text.data()), text.size(), c.split, c.before, c.after));
    EXPECT_EQ(text, c.out);
  }
  std::u32string units = U"\u0141%41&\n";
  codec::PercentRules drop;
  drop.linefeeds = Linefeeds::Drop;
  units.resize(codec::PercentDecode(units.data(), units.size(), units.size(), drop, drop));
  EXPECT_EQ(units, U"\u0141A&");
}
