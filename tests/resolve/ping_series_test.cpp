// The ping series over the platform's ICMP service: loopback answers, and an
// address that never answers inside a namespace the test makes.
#include <gtest/gtest.h>

#include <filesystem>

#include "resolve/ip_number.h"
#include "resolve/ping.h"
#include "tests/support/dns_peers.h"
#ifndef _WIN32
#include "tests/support/network_namespace.h"
#endif

namespace {

TEST(PingSeriesOverIcmp, LoopbackAnswersEveryEcho) {
  size_t descriptors = testsupport::OpenDescriptors();
  uint32_t loopback = resolve::NetworkOrderOf(resolve::IpNumberFromText("127.0.0.1"));
  resolve::PingOutcome outcome = resolve::RunPingSeries(loopback, 3, 1);
  EXPECT_EQ(outcome.result, resolve::PingResult::Done);
  EXPECT_EQ(outcome.counted, 3u);
  EXPECT_EQ(outcome.failed, 0u);
  EXPECT_TRUE(outcome.hasElapsed);
  EXPECT_GT(outcome.elapsed100ns, 0);
  EXPECT_EQ(testsupport::OpenDescriptors(), descriptors);  // the service is closed again
}

// In a network namespace: Linux's only.
#ifndef _WIN32
TEST(PingSeriesOverIcmp, NeverAnsweringAddressFailsAfterTheFirstWait) {
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace(
      {"ip link set lo up", "ip link add veth0 type veth peer name veth1", "ip addr add 10.99.0.1/24 dev veth0",
       "ip link set veth0 up", "ip link set veth1 up",
       "ip neigh add 10.99.0.2 lladdr 02:00:5e:00:00:99 dev veth0 nud permanent"},
      [] {
        uint32_t nowhere = resolve::NetworkOrderOf(resolve::IpNumberFromText("10.99.0.2"));
        resolve::PingOutcome outcome = resolve::RunPingSeries(nowhere, 5, 1);
        if (outcome.result != resolve::PingResult::Failed) return std::string("not failed");
        if (outcome.counted != 0 || !outcome.cutShort) return std::string("more than one echo sent");
        if (outcome.hasElapsed) return std::string("elapsed time set");
        return std::string();
      }));
}

#endif

}  // namespace
