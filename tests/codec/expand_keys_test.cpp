// Key replacement in one buffer.
#include "codec/expand_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "frame/blocks.h"

namespace {

const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Replaces in a buffer of `capacity` (0: the bound), data at its end.
std::string Expand(const std::string& data, const std::string& key, const std::string& replacement,
                   uint64_t capacity = 0) {
  if (capacity == 0) capacity = codec::ExpandKeysBound(data.size(), key.size(), replacement.size());
  std::string buffer(static_cast<size_t>(capacity), '~');
  buffer.replace(buffer.size() - data.size(), data.size(), data);
  const size_t length = codec::ExpandKeysInPlace(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(), data.size(),
                                                 U8(key), key.size(), U8(replacement), replacement.size());
  buffer.resize(length);
  return buffer;
}

// An independent oracle: std::string::find from the front.
std::string Reference(const std::string& data, const std::string& key, const std::string& replacement) {
  std::string out;
  size_t from = 0;
  for (size_t at = data.find(key); at != std::string::npos; at = data.find(key, from)) {
    out += data.substr(from, at - from) + replacement;
    from = at + key.size();
  }
  return out + data.substr(from);
}

TEST(ExpandKeys, ReplacesEveryMatchFromTheFront) {
  const struct {
    std::string data, key, replacement, out;
  } cases[] = {
      {"abab", "ab", "abab", "abababab"},  // replaced text is not scanned again
      {"xabyabz", "ab", "", "xyz"},        // an empty replacement removes the keys
      {"ab", "abc", "Z", "ab"},            // a key longer than the data
      {"aaaa", "aa", "b", "bb"},           // matches do not overlap
      {"aaa", "aa", "b", "ba"},
      {"abcab", "ab", "<>", "<>c<>"},
      {"Abab", "ab", "x", "Abx"},  // case-sensitive
      {"xxa", "ab", "y", "xxa"},   // a match must lie wholly inside
      {std::string("a\0b\0", 4), std::string("\0", 1), "--", "a--b--"},
      {"key", "key", "a much longer replacement", "a much longer replacement"},
      {"no match here", "zz", "long replacement", "no match here"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Expand(c.data, c.key, c.replacement), c.out) << c.data << " / " << c.key;
    EXPECT_EQ(Reference(c.data, c.key, c.replacement), c.out) << "oracle";
  }
}

// Random data over a small alphabet so keys match often: the bound and the
// exact room (n + matches * (m - k)) give the oracle's result.
TEST(ExpandKeys, AgreesWithTheOracleInTheBoundAndInTheExactRoom) {
  std::mt19937 generator(5);
  auto randomText = [&](size_t maxLength) {
    std::string text(generator() % (maxLength + 1), 'a');
    for (char& c : text) c = "ab"[generator() % 2];
    return text;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string data = randomText(60);
    std::string key = randomText(4);
    if (key.empty()) key = "a";
    const std::string replacement = randomText(7);
    const std::string expected = Reference(data, key, replacement);
    ASSERT_EQ(Expand(data, key, replacement), expected) << data << " / " << key << " / " << replacement;
    const size_t matches = codec::CountKeys(U8(data), data.size(), U8(key), key.size());
    const uint64_t exact = data.size() + static_cast<int64_t>(matches) * (static_cast<int64_t>(replacement.size()) -
                                                                          static_cast<int64_t>(key.size()));
    ASSERT_EQ(exact, expected.size());
    if (replacement.size() > key.size() && exact > 0) {
      ASSERT_EQ(Expand(data, key, replacement, exact), expected);
    }
  }
}

TEST(ExpandKeys, BoundIsExactInSixtyFourBits) {
  // n / k * (m - k) + n: 32-bit arithmetic would wrap for these.
  EXPECT_EQ(codec::ExpandKeysBound(64u << 20, 1, 61), (64ull << 20) * 61);
  EXPECT_EQ(codec::ExpandKeysBound(0x7FFFFFFF, 2, 200), 0x7FFFFFFFull / 2 * 198 + 0x7FFFFFFF);
  EXPECT_FALSE(frame::FitsBlock(codec::ExpandKeysBound(64u << 20, 1, 61)));
  EXPECT_EQ(codec::ExpandKeysBound(100, 5, 5), 100u);
  EXPECT_EQ(codec::ExpandKeysBound(100, 5, 2), 100u);
  EXPECT_EQ(codec::ExpandKeysBound(10, 3, 6), 10u / 3 * 3 + 10);
}

}  // namespace
