// The network information services that need nothing but this machine's
// loopback: ICMP echo to 127.0.0.1, the loopback adapter, name-server text,
// the clock and the random source. They run on every system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/netinfo.h"
#include "platform/sockets.h"

namespace {

uint32_t Address(const char* dotted) { return plat::ParseAddress(dotted); }

TEST(IcmpEcho, LoopbackAnswers) {
  plat::IcmpService* service = plat::OpenIcmpService();
  ASSERT_NE(service, nullptr) << plat::LastSocketError();
  for (int i = 0; i < 3; ++i) {
    plat::EchoReply reply;
    uint32_t status = 99;
    ASSERT_EQ(plat::SendEcho(service, Address("127.0.0.1"), 2000, &reply, &status), 1u);
    EXPECT_EQ(status, plat::kIcmpSuccess);
    EXPECT_EQ(reply.status, plat::kIcmpSuccess);
    EXPECT_EQ(reply.address, Address("127.0.0.1"));
    EXPECT_GT(reply.ttl, 0);
  }
  plat::CloseIcmpService(service);
}

TEST(AdapterTable, TheLoopbackAdapterHasTheLoopbackAddress) {
  std::vector<plat::AdapterInfo> adapters;
  ASSERT_EQ(plat::ReadAdapterTable(&adapters), plat::AdapterTableResult::Done);
  bool found = false;
  for (const plat::AdapterInfo& adapter : adapters) {
    if (adapter.type != plat::kAdapterLoopback) continue;
    for (const plat::AdapterAddress& address : adapter.addresses)
      if (address.address == Address("127.0.0.1")) found = true;
  }
  EXPECT_TRUE(found);
}

TEST(NameServers, ResolverConfigurationText) {
  std::string text =
      "# comment\nsearch example.test\nnameserver fd00::1\nnameserver 10.0.0.53\n"
      "nameserver   10.0.0.54  \noptions ndots:2\nnameserver 1\nnameserver\n";
  EXPECT_EQ(plat::NameServersOfResolverText(text), (std::vector<std::string>{"10.0.0.53", "10.0.0.54"}));
  EXPECT_TRUE(plat::NameServersOfResolverText("").empty());
}

TEST(RandomSource, FillsBuffersDifferently) {
  uint8_t first[32] = {}, second[32] = {}, zero[32] = {};
  ASSERT_TRUE(plat::RandomBytes(first, sizeof first));
  ASSERT_TRUE(plat::RandomBytes(second, sizeof second));
  EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
  EXPECT_NE(std::memcmp(first, zero, sizeof first), 0);
  EXPECT_TRUE(plat::RandomBytes(first, 0));
}

TEST(ElapsedClock, NeverGoesBack) {
  uint64_t previous = plat::ElapsedClock100ns();
  for (int i = 0; i < 1000; ++i) {
    uint64_t now = plat::ElapsedClock100ns();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

}  // namespace
