#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/sockets.h"

namespace {

// Network-order value of a.b.c.d.
uint32_t Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

struct ParseCase {
  const char* text;
  uint32_t expected;
};

TEST(PlatformResolver, ParseAddressFollowsInetAddr) {
  const ParseCase cases[] = {
      {"1.2.3.4", Address(1, 2, 3, 4)},
      {"127.1", Address(127, 0, 0, 1)},
      {"1.2.3", Address(1, 2, 0, 3)},
      {"16909060", Address(1, 2, 3, 4)},
      {"0x7f.0.0.1", Address(127, 0, 0, 1)},
      {"010.0.0.1", Address(8, 0, 0, 1)},
      {"0.0.0.0", 0},
      {"255.255.255.255", plat::kAddressNone},
      {"1.2.3.256", plat::kAddressNone},
      {"1.2.3.4.5", plat::kAddressNone},
      {"host.example", plat::kAddressNone},
      {"", plat::kAddressNone},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(plat::ParseAddress(c.text), c.expected) << c.text;
  EXPECT_EQ(plat::ParseAddress(nullptr), plat::kAddressNone);
}

TEST(PlatformResolver, FormatAddressWritesDottedText) {
  char text[16];
  plat::FormatAddress(Address(192, 168, 10, 255), text);
  EXPECT_STREQ(text, "192.168.10.255");
  plat::FormatAddress(plat::kAddressNone, text);
  EXPECT_STREQ(text, "255.255.255.255");
}

// Names that the system answers from its own tables, without asking a
// name server.
TEST(PlatformResolver, LocalNamesResolveBothWays) {
  plat::HostEntry entry;
  ASSERT_TRUE(plat::ResolveHostName("localhost", &entry)) << plat::LastSocketError();
  EXPECT_FALSE(entry.officialName.empty());
  EXPECT_NE(std::find(entry.addresses.begin(), entry.addresses.end(), Address(127, 0, 0, 1)), entry.addresses.end());

  ASSERT_TRUE(plat::ResolveHostName("10.1.2.3", &entry));  // a dotted name is its own address
  ASSERT_EQ(entry.addresses.size(), 1u);
  EXPECT_EQ(entry.addresses[0], Address(10, 1, 2, 3));

  ASSERT_TRUE(plat::ResolveHostAddress(Address(127, 0, 0, 1), &entry)) << plat::LastSocketError();
  EXPECT_FALSE(entry.officialName.empty());
  EXPECT_EQ(entry.addresses, std::vector<uint32_t>{Address(127, 0, 0, 1)});
}

TEST(PlatformResolver, LocalHostNameIsBoundedByTheBuffer) {
  char name[256];
  ASSERT_EQ(plat::GetLocalHostName(name, sizeof name), 0);
  const int32_t length = static_cast<int32_t>(std::strlen(name));
  ASSERT_GT(length, 0);
  char exact[256];
  EXPECT_EQ(plat::GetLocalHostName(exact, length + 1), 0);
  EXPECT_STREQ(exact, name);
  char tooSmall[256];
  std::memset(tooSmall, '#', sizeof tooSmall);
  EXPECT_EQ(plat::GetLocalHostName(tooSmall, length), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kBadAddress);
  EXPECT_EQ(tooSmall[0], '#');
}

}  // namespace
