#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlatformText, EncodesEachCodePointAsRfc3629WithReplacement) {
  const struct {
    char32_t codePoint;
    const char* utf8;
  } cases[] = {
      {0x00, ""},  // the NUL itself, checked below
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xFF, "\xC3\xBF"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD"},  // surrogates cannot be carried
      {0xDFFF, "\xEF\xBF\xBD"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    plat::AppendUtf8Replacing(out, c.codePoint);
    const std::string expected = c.codePoint == 0 ? std::string(1, '\0') : std::string(c.utf8);
    EXPECT_EQ(out, expected) << std::hex << static_cast<uint32_t>(c.codePoint);
  }
}

TEST(PlatformText, ConvertsLatin1Utf16AndUtf32) {
  EXPECT_EQ(plat::Utf8FromLatin1("caf\xE9 \xFF"), "caf\xC3\xA9 \xC3\xBF");
  EXPECT_EQ(plat::Utf8FromLatin1(""), "");
  // A pair is one code point; an unpaired surrogate, first or last, is U+FFFD.
  EXPECT_EQ(plat::Utf8FromUtf16(u"a\U0001F600b"),
            "a\xF0\x9F\x98\x80"
            "b");
  EXPECT_EQ(plat::Utf8FromUtf16(std::u16string{0xD83D, u'x'}), "\xEF\xBF\xBDx");
  EXPECT_EQ(plat::Utf8FromUtf16(std::u16string{u'x', 0xDE00}), "x\xEF\xBF\xBD");
  EXPECT_EQ(plat::Utf8FromUtf32(U"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(plat::Utf8FromUtf32(std::u32string{0xD800, 0x110000, U'z'}), "\xEF\xBF\xBD\xEF\xBF\xBDz");
}

}  // namespace
