// IP numbers, adapter rows and the ping series' rules, without the network.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "resolve/ip_number.h"
#include "resolve/local_info.h"
#include "resolve/ping.h"

namespace {

TEST(IpNumber, FromHostNumbersWithoutUndefinedConversions) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    uint32_t ipNumber;
  } cases[] = {
      {3232235777.0, 3232235777u},  // above 2^31: the address 1.1.168.192
      {16908480.0, 16908480u},
      {16908480.9, 16908480u},  // truncated toward zero
      {0.0, 0u},
      {-0.5, 0u},
      {-1.0, 4294967295u},  // the low 32 bits of -1
      {4294967295.0, 4294967295u},
      {4294967296.0, 0u},
      {4294967297.0, 1u},
      {9007199254740993.0, 0u},  // 2^53 + 1 is held as 2^53
      {9007199254740994.0, 2u},  // 2^53 + 2
      {1e300, 0u},               // a multiple of 2^32
      {-4294967297.0, 4294967295u},
      {std::nan(""), 0u},
      {inf, 0u},
      {-inf, 0u},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve::IpNumberFromHost(c.value), c.ipNumber) << c.value;
  EXPECT_EQ(resolve::IpNumberToText(resolve::IpNumberFromHost(3232235777.0)), "1.1.168.192");
}

TEST(IpNumber, TextAndNetworkOrder) {
  EXPECT_EQ(resolve::IpNumberToText(16908480u), "192.0.2.1");
  EXPECT_EQ(resolve::IpNumberToText(4294967295u), "255.255.255.255");
  EXPECT_EQ(resolve::IpNumberToText(67305985u), "1.2.3.4");
  EXPECT_EQ(resolve::IpNumberFromText("192.0.2.1"), 16908480u);
  EXPECT_EQ(resolve::IpNumberFromText("1.2.3.4"), 67305985u);
  EXPECT_EQ(resolve::IpNumberFromText("not an address"), 4294967295u);
  EXPECT_EQ(resolve::IpNumberFromText("255.255.255.255"), 4294967295u);
  EXPECT_EQ(resolve::IpNumberFromText("0x7f.1"), resolve::IpNumberFromText("127.0.0.1"));  // inet_addr's forms
  uint32_t network = resolve::NetworkOrderOf(16908480u);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&network);
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[3], 1);
  EXPECT_EQ(resolve::IpNumberOf(network), 16908480u);
}

plat::AdapterInfo Adapter(const char* name, uint32_t type, std::vector<uint8_t> mac, uint32_t ipNumber) {
  plat::AdapterInfo adapter;
  adapter.name = name;
  adapter.type = type;
  for (size_t i = 0; i < mac.size(); ++i) adapter.hardwareAddress[i] = mac[i];
  adapter.hardwareAddressLength = static_cast<uint32_t>(mac.size());
  if (ipNumber != 0) adapter.addresses.push_back({resolve::NetworkOrderOf(ipNumber), 0});
  return adapter;
}

TEST(AdapterRows, EthernetGivesTwoRowsOthersOne) {
  std::vector<plat::AdapterInfo> adapters = {
      Adapter("lo", plat::kAdapterLoopback, {0, 0, 0, 0, 0, 0}, resolve::IpNumberFromText("127.0.0.1")),
      Adapter("eth0", plat::kAdapterEthernet, {0x00, 0x1a, 0x2b, 0xcc, 0xdd, 0xef},
              resolve::IpNumberFromText("192.0.2.2")),
      Adapter("wlan0", plat::kAdapterIeee80211, {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}, 0),
      Adapter("ppp0", plat::kAdapterPpp, {}, resolve::IpNumberFromText("10.0.0.1")),
  };
  std::vector<resolve::AdapterRow> rows = resolve::AdapterRows(adapters);
  std::vector<resolve::AdapterRow> expected = {
      {"Lookback", "00:00:00:00:00:00", "lo"}, {"AF_LINK", "00:1A:2B:CC:DD:EF", "eth0"},
      {"AF_INET", "192.0.2.2", "eth0"},        {"Unknown", "A0:B1:C2:D3:E4:F5", "wlan0"},
      {"PPP", "00:00:00:00:00:00", "ppp0"},
  };
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(resolve::HardwareAddressOf(adapters, "192.0.2.2"), "001a2bccddef");
  EXPECT_EQ(resolve::HardwareAddressOf(adapters, "192.0.2.99"), "");
  EXPECT_EQ(resolve::HardwareAddressOf(adapters, "0.0.0.0"), "");  // an adapter without address matches nothing
}

TEST(AdapterRows, TypeNames) {
  struct Case {
    uint32_t type;
    const char* name;
  } cases[] = {{1, "Other"},     {6, "Ethernet"}, {9, "Token Ring"}, {15, "FDDI"},     {23, "PPP"},
               {24, "Lookback"}, {28, "Slip"},    {71, "Unknown"},   {131, "Unknown"}, {0, "Unknown"}};
  for (const Case& c : cases) EXPECT_STREQ(resolve::AdapterTypeName(c.type), c.name) << c.type;
}

TEST(PingSeries, ClampsOfCountAndWait) {
  struct Case {
    int32_t value;
    uint32_t count;
    uint32_t wait;
  } cases[] = {{0, 1, 1},     {1, 1, 1},    {5, 5, 5},      {50, 50, 50},   {60, 50, 60},
               {100, 50, 60}, {-1, 50, 60}, {65536, 1, 60}, {65537, 1, 60}, {-65535, 1, 60}};
  for (const Case& c : cases) {
    EXPECT_EQ(resolve::ClampRepeatCount(c.value), c.count) << c.value;
    EXPECT_EQ(resolve::ClampWaitSeconds(c.value), c.wait) << c.value;
  }
}

// A scripted echo service: the status of each call's reply, or no reply.
struct ScriptedEchoes {
  static constexpr uint32_t kNoReply = 0xFFFFFFFF;
  std::vector<uint32_t> script;
  size_t calls = 0;
  std::vector<uint32_t> timeouts;

  resolve::EchoFunction Function() {
    return [this](uint32_t, uint32_t timeoutMs, plat::EchoReply* reply, uint32_t* status) -> uint32_t {
      timeouts.push_back(timeoutMs);
      uint32_t step = calls < script.size() ? script[calls] : plat::kIcmpSuccess;
      ++calls;
      if (step == kNoReply) {
        *status = plat::kIcmpTimedOut;
        return 0;
      }
      reply->status = step;
      *status = step;
      return 1;
    };
  }
};

TEST(PingSeries, ResultsOfTheSeries) {
  constexpr uint32_t ok = plat::kIcmpSuccess, none = ScriptedEchoes::kNoReply, unreachable = plat::kIcmpHostUnreachable;
  struct Case {
    const char* label;
    std::vector<uint32_t> script;
    uint32_t count;
    resolve::PingResult result;
    size_t calls;
    bool hasElapsed;
  } cases[] = {
      {"all answered", {ok, ok, ok}, 3, resolve::PingResult::Done, 3, true},
      {"no answer", {none}, 5, resolve::PingResult::Failed, 1, false},
      {"answered then none", {ok, none}, 5, resolve::PingResult::CutShort, 2, true},
      {"all unreachable", {unreachable, unreachable}, 2, resolve::PingResult::Failed, 2, false},
      {"one of two unreachable", {unreachable, ok}, 2, resolve::PingResult::Done, 2, true},
      {"unreachable then none", {unreachable, none}, 3, resolve::PingResult::Failed, 2, false},
  };
  for (const Case& c : cases) {
    ScriptedEchoes echoes;
    echoes.script = c.script;
    resolve::PingOutcome outcome = resolve::RunPingSeries(echoes.Function(), 0x0100007F, c.count, 2);
    EXPECT_EQ(outcome.result, c.result) << c.label;
    EXPECT_EQ(echoes.calls, c.calls) << c.label;
    EXPECT_EQ(outcome.hasElapsed, c.hasElapsed) << c.label;
    if (c.hasElapsed) {
      EXPECT_GE(outcome.elapsed100ns, 0) << c.label;
    }
    for (uint32_t timeout : echoes.timeouts) EXPECT_EQ(timeout, 2000u) << c.label;
  }
}

}  // namespace
