// TCP.WrapBinary and TCP.ExpandKeys.
#include "tests/codec/codec_fixture.h"

namespace {

using codectest::BytesOf;
using host::Arg;

class WrapBinary : public codectest::CodecCommandTest {};

TEST_P(WrapBinary, PutsPrefixAndSuffixAroundTheContent) {
  const struct {
    std::string prefix;
    host::Bytes content;
    std::string suffix;
    host::Bytes out;
  } cases[] = {
      {"<", {1, 0, 0xFF}, ">", {'<', 1, 0, 0xFF, '>'}},
      {"head\r\n", BytesOf("body"), "", BytesOf("head\r\nbody")},
      {"", BytesOf("body"), "\r\n", BytesOf("body\r\n")},
      {"<", {}, ">", BytesOf("<>")},  // no content: prefix and suffix
      {"", {}, "x", BytesOf("x")},
      {"\xE9", {0x80}, "", {0xE9, 0x80}},
  };
  for (const auto& c : cases) {
    DefineBinary("bin", c.content);
    EXPECT_EQ(Run("TCP.WrapBinary", {Arg::Text(c.prefix), Arg::Ref("bin"), Arg::Text(c.suffix)}), 0) << c.prefix;
    EXPECT_EQ(host_.Binary("bin"), c.out) << c.prefix;
  }
}

TEST_P(WrapBinary, RefusesEmptyPrefixAndSuffixAndMissingParameters) {
  DefineBinary("bin", {7, 8});
  EXPECT_EQ(Run("TCP.WrapBinary", {Arg::Text(""), Arg::Ref("bin"), Arg::Text("")}), 3);
  EXPECT_EQ(Run("TCP.WrapBinary", {Arg::Text("<"), Arg::Ref("bin")}), 3);
  EXPECT_EQ(host_.Binary("bin"), (host::Bytes{7, 8}));
}

TEST_P(WrapBinary, PrefixAboveLatin1) {
  DefineBinary("bin", {1});
  EXPECT_EQ(Run("TCP.WrapBinary", {Arg::Text(U"\u20ac"), Arg::Ref("bin"), Arg::Text("")}), 0);
  EXPECT_EQ(host_.Binary("bin"), unicode() ? (host::Bytes{0xE2, 0x82, 0xAC, 1}) : (host::Bytes{0xAC, 1}));
}

class ExpandKeys : public codectest::CodecCommandTest {};

TEST_P(ExpandKeys, ReplacesEveryKeyInTextFields) {
  const struct {
    std::string data, key, replacement, out;
  } cases[] = {
      {"abab", "ab", "abab", "abababab"},
      {"xabyab", "ab", "", "xy"},
      {"ab", "abc", "Z", "ab"},
      {"aaa", "aa", "b", "ba"},
      {"a\xE9\xE9", "\xE9", "<e>", "a<e><e>"},
      // The key is read to 60 characters: a longer one is cut and matches.
      {std::string(60, 'k') + "!", std::string(61, 'k'), "K", "K!"},
  };
  for (const auto& c : cases) {
    DefineText("data", c.data);
    EXPECT_EQ(Run("TCP.ExpandKeys", {Arg::Ref("data"), Arg::Text(c.key), Arg::Text(c.replacement)}), 0) << c.data;
    EXPECT_EQ(host_.Text("data"), c.out) << c.data;
  }
}

// A key beyond U+00FF is encoded the way the data's text is, so it matches
// its own character and never the last byte of another's encoding.
TEST_P(ExpandKeys, KeysAreEncodedAsTheDataIs) {
  // (The 8-bit host keeps each character's low 8 bits: there the euro sign
  // is the byte 0xAC in key and data alike.)
  DefineText("data", U"a\u20ACb");
  EXPECT_EQ(Run("TCP.ExpandKeys", {Arg::Ref("data"), Arg::Text(U"\u20AC"), Arg::Text("<e>")}), 0);
  EXPECT_EQ(host_.Text32("data"), U"a<e>b");
  // Two keys that share their last byte.
  DefineText("data", U"\u20AC\u012C");
  EXPECT_EQ(Run("TCP.ExpandKeys", {Arg::Ref("data"), Arg::Text(U"\u012C"), Arg::Text("<i>")}), 0);
  EXPECT_EQ(host_.Text32("data"), ByBuild(U"\u00AC<i>", U"\u00E2\u0082\u00AC<i>"));
}

TEST_P(ExpandKeys, BinaryDataStaysBinary) {
  DefineBinary("data", {'a', 0, 'b', 0, 'b'});
  EXPECT_EQ(Run("TCP.ExpandKeys", {Arg::Ref("data"), Arg::Text("b"), Arg::Binary({0xFF, 0})}), 0);
  EXPECT_EQ(host_.Binary("data"), (host::Bytes{'a', 0, 0xFF, 0, 0, 0xFF, 0}));
}

TEST_P(ExpandKeys, RefusesWhatItCannotUse) {
  DefineText("data", "abc");
  DefineText("empty", "");
  EXPECT_EQ(Run("TCP.ExpandKeys", {Arg::Ref("data"), Arg::Text(""), Arg::Text("x")}), 3);
  EXPECT_EQ(Run("TCP.ExpandKeys", {Arg::Ref("empty"), Arg::Text("a"), Arg::Text("x")}), 3);
  EXPECT_EQ(Run("TCP.ExpandKeys", {Arg::Ref("data"), Arg::Text("a")}), 3);
  EXPECT_EQ(host_.Text("data"), "abc");
  EXPECT_EQ(host_.Text("empty"), "");
}

TEST_P(ExpandKeys, LargeFieldWithManyKeys) {
  std::string data, expected;
  for (int i = 0; i < 200000; ++i) {
    data += "{k}x";
    expected += "[value]x";
  }
  DefineText("data", data);
  EXPECT_EQ(Run("TCP.ExpandKeys", {Arg::Ref("data"), Arg::Text("{k}"), Arg::Text("[value]")}), 0);
  EXPECT_EQ(host_.Text("data"), expected);
  EXPECT_EQ(Run("TCP.ExpandKeys", {Arg::Ref("data"), Arg::Text("[value]"), Arg::Text("")}), 0);
  EXPECT_EQ(host_.Text("data"), std::string(200000, 'x'));
}

INSTANTIATE_BOTH_BUILDS(WrapBinary);
INSTANTIATE_BOTH_BUILDS(ExpandKeys);

}  // namespace
