// TCP.HexEncode and TCP.HexDecode.
#include "tests/codec/codec_fixture.h"

namespace {

using host::Arg;

class HexCommands : public codectest::CodecCommandTest {};

struct HexCase {
  const char* command;
  std::u32string in;
  int flag;  // -1: no second parameter
  std::u32string out;
};

const HexCase kCases[] = {
    {"TCP.HexEncode", U"a b&c", -1, U"a%20b%26c"},
    {"TCP.HexEncode", U"100%", -1, U"100%25"},
    {"TCP.HexEncode", U"%41x", -1, U"%41x"},
    {"TCP.HexEncode", U"\u00e9", -1, U"%e9"},
    {"TCP.HexEncode", U"A", -1, U"%41"},
    {"TCP.HexEncode", U"\u00e9A", -1, U"%e9A"},
    {"TCP.HexEncode", U"\r", 1, U"%0d%0A"},
    {"TCP.HexEncode", U"a\rb", 1, U"a\r\nb"},
    {"TCP.HexEncode", U"a\rb", 0, U"a\rb"},
    {"TCP.HexEncode", U"a\rb", -1, U"a\rb"},
    {"TCP.HexEncode", U"a\r\nb", 1, U"a\r\nb"},
    {"TCP.HexEncode", U"x\u20ac", -1, U"x%ac"},  // 8-bit: the host's low byte; Unicode: bit 7 of the code
    {"TCP.HexEncode", U"", -1, U""},
    {"TCP.HexDecode", U"a%20b+c%2", -1, U"a b c%2"},
    {"TCP.HexDecode", U"x\ny", -1, U"xy"},
    {"TCP.HexDecode", U"x\ny", 0, U"xy"},
    {"TCP.HexDecode", U"x\ny", 1, U"x\ny"},
    {"TCP.HexDecode", U"%e9%41", -1, U"\u00e9A"},
    {"TCP.HexDecode", U"a\r\nb", -1, U"a\rb"},
    {"TCP.HexDecode", U"", -1, U""},
};

TEST_P(HexCommands, EncodeAndDecode) {
  for (const HexCase& c : kCases) {
    DefineText("field", c.in);
    std::vector<Arg> args{Arg::Ref("field")};
    if (c.flag >= 0) args.push_back(Arg::Num(c.flag));
    EXPECT_EQ(Run(c.command, args), 0) << c.command << " " << host::Utf8FromUtf32(c.in);
    EXPECT_EQ(host_.Text32("field"), c.out) << c.command << " " << host::Utf8FromUtf32(c.in);
  }
}

// The Unicode build keeps a character whose bit 7 is clear whole; the
// 8-bit host has only its low byte to give.
TEST_P(HexCommands, CharactersAboveLatin1) {
  const struct {
    const char* command;
    std::u32string in, eightBit, unicode;
  } cases[] = {
      {"TCP.HexEncode", U"x\u0141 ", U"xA%20", U"x\u0141%20"},
      {"TCP.HexDecode", U"%41\u0141+", U"AA ", U"A\u0141 "},
      {"TCP.HexDecode", U"%\u0141\u0141", U"\u00aa", U"%\u0141\u0141"},  // U+0141 is no hex digit "A"
  };
  for (const auto& c : cases) {
    DefineText("field", c.in);
    EXPECT_EQ(Run(c.command, {Arg::Ref("field")}), 0);
    EXPECT_EQ(host_.Text32("field"), ByBuild(c.eightBit, c.unicode)) << c.command;
  }
}

TEST_P(HexCommands, LongTextIsEncodedInOneBlock) {
  std::u32string text, expected;
  for (int i = 0; i < 100000; ++i) {
    text += U"a &%\u00e9";
    expected += U"a%20%26%25%e9";
  }
  DefineText("field", text);
  EXPECT_EQ(Run("TCP.HexEncode", {Arg::Ref("field")}), 0);
  EXPECT_EQ(host_.Text32("field"), expected);
  EXPECT_EQ(Run("TCP.HexDecode", {Arg::Ref("field")}), 0);
  EXPECT_EQ(host_.Text32("field"), text);
}

TEST_P(HexCommands, NoParameterReturns3) {
  EXPECT_EQ(Run("TCP.HexEncode", {}), 3);
  EXPECT_EQ(Run("TCP.HexDecode", {}), 3);
}

INSTANTIATE_BOTH_BUILDS(HexCommands);

}  // namespace
