// TCP.Base64Encode and TCP.Base64Decode.
#include "tests/codec/codec_fixture.h"

namespace {

using codectest::BytesOf;
using host::Arg;

class Base64Commands : public codectest::CodecCommandTest {};

TEST_P(Base64Commands, EncodeAndDecodeTextFields) {
  const struct {
    const char* command;
    std::string in, out;
  } cases[] = {
      {"TCP.Base64Encode", "abc", "YWJj"},
      {"TCP.Base64Encode", "ab", "YWI="},
      {"TCP.Base64Encode", "a", "YQ=="},
      {"TCP.Base64Encode", "", ""},
      {"TCP.Base64Encode", "\xE9\xFF", "6f8="},
      {"TCP.Base64Decode", "YW Jj", "a"},
      {"TCP.Base64Decode", "  YWJj", "abc"},
      {"TCP.Base64Decode", "YW\r\nJj", "abc"},
      {"TCP.Base64Decode", "YWI=", "ab"},
      {"TCP.Base64Decode", "YWI", "ab"},
      {"TCP.Base64Decode", "6f8=", "\xE9\xFF"},  // bytes of 128 and more come back as those characters
      {"TCP.Base64Decode", "", ""},
      {"TCP.Base64Decode", "!!", ""},
  };
  for (const auto& c : cases) {
    DefineText("field", c.in);
    EXPECT_EQ(Run(c.command, {Arg::Ref("field")}), 0) << c.command << " " << c.in;
    EXPECT_EQ(host_.Text32("field"), host::Utf32FromLatin1(c.out)) << c.command << " " << c.in;
  }
}

TEST_P(Base64Commands, BinaryFieldsRoundTripEveryByte) {
  host::Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
  DefineBinary("field", all);
  EXPECT_EQ(Run("TCP.Base64Encode", {Arg::Ref("field")}), 0);
  const host::Bytes encoded = host_.Binary("field");
  EXPECT_EQ(encoded.size(), 344u);
  EXPECT_EQ(std::string(encoded.begin(), encoded.begin() + 8), "AAECAwQF");
  EXPECT_EQ(Run("TCP.Base64Decode", {Arg::Ref("field")}), 0);
  EXPECT_EQ(host_.Binary("field"), all);
}

TEST_P(Base64Commands, BinaryFieldWithNulBytes) {
  DefineBinary("field", {0, 0, 'a', 0});
  EXPECT_EQ(Run("TCP.Base64Encode", {Arg::Ref("field")}), 0);
  EXPECT_EQ(host_.Binary("field"), BytesOf("AABhAA=="));
}

// The Unicode build turns characters above 255 into their multi-byte form
// first; the 8-bit host hands over their low 8 bits.
TEST_P(Base64Commands, CharactersAboveLatin1) {
  DefineText("field", std::u32string(U"\u00e9\u20ac"));
  EXPECT_EQ(Run("TCP.Base64Encode", {Arg::Ref("field")}), 0);
  EXPECT_EQ(host_.Text32("field"), ByBuild(U"6aw=", U"6eKCrA=="));
}

TEST_P(Base64Commands, NoParameterReturns3) {
  EXPECT_EQ(Run("TCP.Base64Encode", {}), 3);
  EXPECT_EQ(Run("TCP.Base64Decode", {}), 3);
}

TEST_P(Base64Commands, LargeFieldRoundTrips) {
  std::string text(3 * 1000 * 1000 + 1, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 53);
  DefineText("field", text);
  EXPECT_EQ(Run("TCP.Base64Encode", {Arg::Ref("field")}), 0);
  EXPECT_EQ(host_.Text32("field").size(), 4000004u);
  EXPECT_EQ(Run("TCP.Base64Decode", {Arg::Ref("field")}), 0);
  EXPECT_EQ(host_.Text("field"), text);
}

INSTANTIATE_BOTH_BUILDS(Base64Commands);

}  // namespace
