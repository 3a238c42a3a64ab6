// TCP.MD5Digest and TCP.MakeCRAMresponse.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "tests/codec/codec_fixture.h"

namespace {

using codectest::BytesOf;
using host::Arg;

std::string HexOf(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < n; ++i) hex += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
  return hex;
}

std::string OpenSslMd5(const host::Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  return HexOf(digest, length);
}

class Md5Digest : public codectest::CodecCommandTest {};

TEST_P(Md5Digest, DigestsTextUpToItsFirstNulAndBinaryWhole) {
  const struct {
    host::Value value;
    host::Bytes digested;
  } cases[] = {
      {host::Value::Latin1(""), {}},
      {host::Value::Latin1("abc"), BytesOf("abc")},
      {host::Value::Latin1(std::string("ab\0c", 4)), BytesOf("ab")},  // text: cut at the NUL
      {host::Value::Binary({'a', 'b', 0, 'c'}), {'a', 'b', 0, 'c'}},  // binary: every byte
      {host::Value::Binary({}), {}},
      {host::Value::Latin1("\xE9\xFF"), {0xE9, 0xFF}},
      // Both builds digest a character's low 8 bits.
      {host::Value::Text(U"\u00e9\u20ac"), {0xE9, 0xAC}},
  };
  for (const auto& c : cases) {
    DefineText("digest", "old");
    if (c.value.kind == host::VariableKind::Binary) {
      DefineBinary("data", c.value.bytes);
    } else {
      DefineText("data", c.value.text);
    }
    EXPECT_EQ(Run("TCP.MD5Digest", {Arg::Ref("data"), Arg::Ref("digest")}), 0);
    EXPECT_EQ(host_.Text("digest"), OpenSslMd5(c.digested));
  }
  DefineText("data", "");
  EXPECT_EQ(Run("TCP.MD5Digest", {Arg::Ref("data"), Arg::Ref("digest")}), 0);
  EXPECT_EQ(host_.Text("digest"), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_P(Md5Digest, LiteralBinaryAndLargeData) {
  DefineText("digest");
  const host::Bytes large = BytesOf(std::string(5 << 20, 'z'));
  EXPECT_EQ(Run("TCP.MD5Digest", {Arg::Binary(large), Arg::Ref("digest")}), 0);
  EXPECT_EQ(host_.Text("digest"), OpenSslMd5(large));
}

TEST_P(Md5Digest, TooFewParametersReturn3) {
  DefineText("data", "abc");
  EXPECT_EQ(Run("TCP.MD5Digest", {Arg::Ref("data")}), 3);
  EXPECT_EQ(host_.Text("data"), "abc");
}

class CramResponse : public codectest::CodecCommandTest {
 protected:
  int Make(const std::string& challenge, const std::string& user, const std::string& password) {
    return Run("TCP.MakeCRAMresponse",
               {Arg::Text(challenge), Arg::Text(user), Arg::Text(password), Arg::Ref("response")});
  }
  // The Base64 response, decoded.
  std::string Line() {
    const std::string response = host_.Text("response");
    std::string line(response.size(), '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(line.data()),
                        reinterpret_cast<const unsigned char*>(response.data()), static_cast<int>(response.size()));
    line.resize(n < 0 ? 0 : static_cast<size_t>(n));
    while (!line.empty() && line.back() == '\0') line.pop_back();  // padding counted as zeros
    return line;
  }
};

constexpr const char* kRfc2195Challenge = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";

TEST_P(CramResponse, Rfc2195Example) {
  DefineText("response");
  EXPECT_EQ(Make(kRfc2195Challenge, "tim", "tanstaaftanstaaf"), 0);
  EXPECT_EQ(host_.Text("response"), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
  EXPECT_EQ(Line(), "tim b913a602c7eda7a495b4e6e7334d3890");
  // The challenge is read as the decoder reads any field.
  EXPECT_EQ(Make(std::string("  ") + kRfc2195Challenge + "\r\n", "tim", "tanstaaftanstaaf"), 0);
  EXPECT_EQ(host_.Text("response"), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST_P(CramResponse, LongPasswordIsHashedFirst) {
  DefineText("response");
  const std::string password(150, 'p');
  EXPECT_EQ(Make(kRfc2195Challenge, "someone", password), 0);
  const std::string challenge = "<1896.697170952@postoffice.reston.mci.net>";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), digest, &length);
  EXPECT_EQ(Line(), "someone " + HexOf(digest, length));
}

TEST_P(CramResponse, AnyEmptyInputReturns3AndSetsNothing) {
  const struct {
    std::string challenge, user, password;
  } cases[] = {{"", "tim", "pw"}, {kRfc2195Challenge, "", "pw"}, {kRfc2195Challenge, "tim", ""}};
  for (const auto& c : cases) {
    DefineText("response", "untouched");
    EXPECT_EQ(Make(c.challenge, c.user, c.password), 3);
    EXPECT_EQ(host_.Text("response"), "untouched");
  }
  EXPECT_EQ(Run("TCP.MakeCRAMresponse", {Arg::Text(kRfc2195Challenge), Arg::Text("tim"), Arg::Text("pw")}), 3);
}

INSTANTIATE_BOTH_BUILDS(Md5Digest);
INSTANTIATE_BOTH_BUILDS(CramResponse);

}  // namespace
