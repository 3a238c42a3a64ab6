// Base64 against RFC 4648 and against OpenSSL's block functions.
#include "codec/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "frame/blocks.h"
#include "tests/codec/test_bytes.h"

namespace {

using codectest::Bytes;
using codectest::ToBytes;
using codectest::ToString;

std::string Encode(const Bytes& in) {
  std::string out(codec::Base64EncodedLength(in.size()), '?');
  EXPECT_EQ(codec::Base64Encode(in.data(), in.size(), out.data()), out.size());
  return out;
}

std::string Decode(const std::string& in) {
  Bytes out(codec::Base64DecodedBound(in.size()), 0xEE);
  const size_t n = codec::Base64Decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data());
  EXPECT_LE(n, out.size());
  out.resize(n);
  return ToString(out);
}

// RFC 4648 section 10.
const struct {
  const char* plain;
  const char* encoded;
} kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors) {
  for (const auto& v : kRfc4648) {
    EXPECT_EQ(Encode(ToBytes(v.plain)), v.encoded) << v.plain;
    EXPECT_EQ(Decode(v.encoded), v.plain) << v.encoded;
  }
}

TEST(Base64, DecoderReadsTheRunAfterLeadingBlanksAndIgnoresLineBreaks) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"YWJj", "abc"},
      {"YW Jj", "a"},             // a space ends the run
      {"  YWJj", "abc"},          // leading spaces skipped
      {"\t \tYWJj", "abc"},       // and tabs
      {"YW\r\nJj", "abc"},        // CR LF anywhere is dropped
      {"Y\rW\nJ\r\rj\n", "abc"},  // lone CR and LF alike
      {"\r\n  YWJj", "abc"},      // line breaks before the blanks too
      {"YWI=", "ab"},
      {"YWI", "ab"},  // no padding needed
      {"YQ==", "a"},
      {"YQ", "a"},
      {"YWJj=YWJj", "abc"},     // "=" ends the run, the rest is ignored
      {"YWJj\xC3YWJj", "abc"},  // a byte of 128 or more ends it
      {"YWJjY", "abc`"},        // a lone last character gives its six bits
      {"=YWJj", ""},
      {"   ", ""},
      {"", ""},
      {"YWJjZGVmZ2hp", "abcdefghi"},    // clean groups through the fast path
      {"YWJjZGVm\nZ2hp", "abcdefghi"},  // a break inside the fast path
      {"YWJjZGVmZ2hp YWJj", "abcdefghi"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
}

TEST(Base64, DecodesInPlace) {
  for (size_t n : codectest::InterestingLengths()) {
    if (n > 100000) continue;
    const Bytes plain = codectest::RandomBytes(n, static_cast<uint32_t>(n));
    Bytes buffer = ToBytes(Encode(plain));
    buffer.insert(buffer.begin(), {' ', '\t'});  // the run starts late
    const size_t length = codec::Base64Decode(buffer.data(), buffer.size(), buffer.data());
    buffer.resize(length);
    ASSERT_EQ(buffer, plain) << n;
  }
}

TEST(Base64, MatchesOpenSslOnRandomData) {
  for (size_t n : codectest::InterestingLengths()) {
    const Bytes plain = codectest::RandomBytes(n, static_cast<uint32_t>(n * 7 + 1));
    std::string expected(4 * ((n + 2) / 3) + 1, '\0');
    const int expectedLength =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()), plain.data(), static_cast<int>(n));
    expected.resize(static_cast<size_t>(expectedLength));
    const std::string ours = Encode(plain);
    ASSERT_EQ(ours, expected) << n;

    // OpenSSL counts the padding as zero bytes; take them off.
    Bytes theirs(3 * (ours.size() / 4) + 3);
    int theirLength = EVP_DecodeBlock(theirs.data(), reinterpret_cast<const unsigned char*>(ours.data()),
                                      static_cast<int>(ours.size()));
    ASSERT_GE(theirLength, 0);
    if (!ours.empty()) theirLength -= static_cast<int>(ours.size() - ours.find_last_not_of('=') - 1);
    theirs.resize(static_cast<size_t>(theirLength));
    ASSERT_EQ(ToBytes(Decode(ours)), theirs) << n;
    ASSERT_EQ(theirs, plain) << n;
  }
}

TEST(Base64, SizesAreExactAndDoNotWrapForLargeFields) {
  const struct {
    uint64_t n, encoded, decodedBound;
  } cases[] = {
      {0, 0, 0},
      {1, 4, 3},
      {3, 4, 3},
      {4, 8, 3},
      {5, 8, 6},
      // The float formula trunc(n * 1.3333333) + 3 falls short here; 32-bit
      // arithmetic wraps.
      {1'500'000'000, 2'000'000'000, 1'125'000'000},
      {0x7FFFFFFF, 2'863'311'532, 1'610'612'736},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::Base64EncodedLength(c.n), c.encoded) << c.n;
    EXPECT_EQ(codec::Base64DecodedBound(c.n), c.decodedBound) << c.n;
  }
  EXPECT_TRUE(frame::FitsBlock(codec::Base64EncodedLength(1'500'000'000)));
  EXPECT_FALSE(frame::FitsBlock(codec::Base64EncodedLength(1'700'000'000)));
}

}  // namespace
