// MD5 against the RFC 1321 test suite and OpenSSL; HMAC-MD5 against RFC
// 2202 and OpenSSL.
#include "codec/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "tests/codec/test_bytes.h"

namespace {

using codectest::Bytes;

std::string Hex(const uint8_t* digest) {
  char hex[33];
  codec::Md5ToHex(digest, hex);
  return hex;
}

std::string Md5Hex(const void* data, size_t n) {
  uint8_t digest[codec::kMd5DigestLength];
  codec::Md5(data, n, digest);
  return Hex(digest);
}

std::string OpenSslMd5Hex(const void* data, size_t n) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EXPECT_EQ(EVP_Digest(data, n, digest, &length, EVP_md5(), nullptr), 1);
  EXPECT_EQ(length, codec::kMd5DigestLength);
  return Hex(digest);
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& v : suite) EXPECT_EQ(Md5Hex(v.text, std::strlen(v.text)), v.digest) << v.text;
}

TEST(Md5, MatchesOpenSslOnRandomDataFedInRandomPieces) {
  std::mt19937 pieces(2024);
  for (size_t n : codectest::InterestingLengths()) {
    const Bytes data = codectest::RandomBytes(n, static_cast<uint32_t>(n + 11));
    const std::string expected = OpenSslMd5Hex(data.data(), n);
    ASSERT_EQ(Md5Hex(data.data(), n), expected) << n;

    // Piecewise updates, pieces of 0 to 200 bytes, must give the same.
    codec::Md5Context context;
    codec::Md5Init(&context);
    for (size_t done = 0; done < n;) {
      const size_t piece = std::min<size_t>(n - done, pieces() % 201);
      codec::Md5Update(&context, data.data() + done, piece);
      done += piece;
    }
    uint8_t digest[codec::kMd5DigestLength];
    codec::Md5Final(digest, &context);
    ASSERT_EQ(Hex(digest), expected) << n;
  }
}

TEST(Md5, FinalWipesTheContext) {
  codec::Md5Context context;
  codec::Md5Init(&context);
  codec::Md5Update(&context, "secret", 6);
  uint8_t digest[codec::kMd5DigestLength];
  codec::Md5Final(digest, &context);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&context);
  EXPECT_EQ(std::count(bytes, bytes + sizeof context, 0), static_cast<long>(sizeof context));
}

TEST(HmacMd5, Rfc2202TestCases) {
  const struct {
    Bytes key;
    Bytes data;
    const char* digest;
  } cases[] = {
      {Bytes(16, 0x0b), codectest::ToBytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {codectest::ToBytes("Jefe"), codectest::ToBytes("what do ya want for nothing?"),
       "750c783e6ab0b503eaa86e310a5db738"},
      {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
      {[] {
         Bytes key;
         for (uint8_t b = 1; b <= 25; ++b) key.push_back(b);
         return key;
       }(),
       Bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
      {Bytes(16, 0x0c), codectest::ToBytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
      {Bytes(80, 0xaa), codectest::ToBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {Bytes(80, 0xaa), codectest::ToBytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
  };
  for (const auto& c : cases) {
    uint8_t digest[codec::kMd5DigestLength];
    codec::HmacMd5(c.data.data(), c.data.size(), c.key.data(), c.key.size(), digest);
    EXPECT_EQ(Hex(digest), c.digest) << codectest::ToString(c.data);
  }
}

TEST(HmacMd5, MatchesOpenSslForKeysAroundTheBlockLength) {
  for (size_t keyLength : {0u, 1u, 16u, 63u, 64u, 65u, 128u, 200u}) {
    for (size_t textLength : {0u, 1u, 55u, 56u, 64u, 1000u}) {
      const Bytes key = codectest::RandomBytes(keyLength, static_cast<uint32_t>(keyLength));
      const Bytes text = codectest::RandomBytes(textLength, static_cast<uint32_t>(textLength + 500));
      uint8_t ours[codec::kMd5DigestLength];
      codec::HmacMd5(text.data(), text.size(), key.data(), key.size(), ours);
      uint8_t theirs[EVP_MAX_MD_SIZE];
      unsigned length = 0;
      static const uint8_t kNoKey = 0;
      ASSERT_NE(HMAC(EVP_md5(), keyLength ? key.data() : &kNoKey, static_cast<int>(keyLength), text.data(), text.size(),
                     theirs, &length),
                nullptr);
      EXPECT_EQ(Hex(ours), Hex(theirs)) << keyLength << " " << textLength;
    }
  }
}

}  // namespace
