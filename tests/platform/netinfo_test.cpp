// The network information services: ICMP echo over loopback and inside
// network namespaces the tests make, the adapter table of interfaces a test
// creates, the local address rule, name servers, clock and random source.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/netinfo.h"
#include "platform/sockets.h"
#include "tests/support/network_namespace.h"

namespace {

uint32_t Address(const char* dotted) { return inet_addr(dotted); }

std::string Dotted(uint32_t address) {
  char text[16];
  plat::FormatAddress(address, text);
  return text;
}

// Lets every group open ICMP datagram sockets in the current namespace.
const char* const kAllowDatagramPing = "echo 0 2147483647 > /proc/sys/net/ipv4/ping_group_range";
const char* const kForbidDatagramPing = "echo 1 0 > /proc/sys/net/ipv4/ping_group_range";

// One echo to `destination` through a fresh service; the failure as text.
std::string EchoOnce(uint32_t destination, uint32_t timeoutMs, bool wantRaw, uint32_t expectedReplies,
                     uint32_t expectedStatus) {
  plat::IcmpService* service = plat::OpenIcmpService();
  if (service == nullptr) return "no ICMP service: " + std::to_string(plat::LastSocketError());
  std::string failure;
  if (plat::IcmpUsesRawSocket(service) != wantRaw) failure = wantRaw ? "not a raw socket" : "not a datagram socket";
  plat::EchoReply reply;
  uint32_t status = 0;
  uint32_t replies = plat::SendEcho(service, destination, timeoutMs, &reply, &status);
  if (replies != expectedReplies)
    failure += " replies " + std::to_string(replies) + " (status " + std::to_string(status) + ")";
  if (status != expectedStatus) failure += " status " + std::to_string(status);
  if (replies == 1 && expectedStatus == plat::kIcmpSuccess && reply.address != destination)
    failure += " reply from " + Dotted(reply.address);
  plat::CloseIcmpService(service);
  return failure;
}

TEST(IcmpEcho, DatagramAndRawSocketsInANamespace) {
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace({"ip link set lo up", kAllowDatagramPing}, [] {
    std::string failure = EchoOnce(Address("127.0.0.1"), 2000, false, 1, plat::kIcmpSuccess);
    if (!failure.empty()) return "datagram: " + failure;
    // Two services at once: each gets the reply to its own request only,
    // though the system gives both the same kind of identifier.
    plat::IcmpService* first = plat::OpenIcmpService();
    plat::IcmpService* second = plat::OpenIcmpService();
    for (int i = 0; i < 3 && failure.empty(); ++i) {
      plat::EchoReply reply;
      uint32_t status = 0;
      if (plat::SendEcho(first, Address("127.0.0.2"), 2000, &reply, &status) != 1) failure = "first lost a reply";
      if (plat::SendEcho(second, Address("127.0.0.3"), 2000, &reply, &status) != 1) failure = "second lost a reply";
      if (reply.address != Address("127.0.0.3")) failure = "second got another's reply";
    }
    plat::CloseIcmpService(first);
    plat::CloseIcmpService(second);
    if (!failure.empty()) return failure;
    if (std::system(kForbidDatagramPing) != 0) return std::string("cannot forbid datagram ping");
    failure = EchoOnce(Address("127.0.0.1"), 2000, true, 1, plat::kIcmpSuccess);
    return failure.empty() ? failure : "raw: " + failure;
  }));
}

TEST(IcmpEcho, AddressThatNeverAnswersTimesOut) {
  // The packets leave through one end of a veth pair to a neighbour entry
  // of nobody; the other end drops them: nothing answers.
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace(
      {"ip link set lo up", "ip link add veth0 type veth peer name veth1", "ip addr add 10.99.0.1/24 dev veth0",
       "ip link set veth0 up", "ip link set veth1 up",
       "ip neigh add 10.99.0.2 lladdr 02:00:5e:00:00:99 dev veth0 nud permanent"},
      [] {
        std::string failure = EchoOnce(Address("10.99.0.2"), 300, true, 0, plat::kIcmpTimedOut);
        if (!failure.empty()) return "raw: " + failure;
        if (std::system(kAllowDatagramPing) != 0) return std::string("cannot allow datagram ping");
        failure = EchoOnce(Address("10.99.0.2"), 300, false, 0, plat::kIcmpTimedOut);
        return failure.empty() ? failure : "datagram: " + failure;
      }));
}

TEST(IcmpEcho, NoRouteFailsAtOnce) {
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace({"ip link set lo up"}, [] {
    std::string failure = EchoOnce(Address("10.77.0.1"), 300, true, 0, plat::kIcmpNetUnreachable);
    if (!failure.empty()) return "raw: " + failure;
    if (std::system(kAllowDatagramPing) != 0) return std::string("cannot allow datagram ping");
    failure = EchoOnce(Address("10.77.0.1"), 300, false, 0, plat::kIcmpNetUnreachable);
    return failure.empty() ? failure : "datagram: " + failure;
  }));
}

TEST(IcmpEcho, ErrorAnswerIsAReplyWithItsStatus) {
  // A peer namespace routes 10.55.0.0/16 to "unreachable" and so answers
  // our echoes with ICMP host unreachable.
  const std::string peer = "sockwell-peer-" + std::to_string(getpid());
  const std::string inPeer = "ip netns exec " + peer + " ";
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace(
      {"ip link set lo up", "ip netns add " + peer, "ip link add veth0 type veth peer name veth1",
       "ip link set veth1 netns " + peer, "ip addr add 10.99.0.1/24 dev veth0", "ip link set veth0 up",
       inPeer + "ip link set lo up", inPeer + "ip addr add 10.99.0.2/24 dev veth1", inPeer + "ip link set veth1 up",
       inPeer + "sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'", inPeer + "ip route add unreachable 10.55.0.0/16",
       "ip route add 10.55.0.0/16 via 10.99.0.2"},
      [peer] {
        std::string failure;
        for (bool raw : {true, false}) {
          if (std::system(raw ? kForbidDatagramPing : kAllowDatagramPing) != 0) failure += "sysctl; ";
          plat::IcmpService* service = plat::OpenIcmpService();
          if (service == nullptr || plat::IcmpUsesRawSocket(service) != raw) {
            failure += "service; ";
            plat::CloseIcmpService(service);
            continue;
          }
          plat::EchoReply reply;
          uint32_t status = 0;
          uint32_t replies = plat::SendEcho(service, Address("10.55.0.1"), 2000, &reply, &status);
          if (replies != 1 || reply.status != plat::kIcmpHostUnreachable || status != plat::kIcmpHostUnreachable ||
              reply.address != Address("10.99.0.2"))
            failure += std::string(raw ? "raw" : "datagram") + ": replies " + std::to_string(replies) + " status " +
                       std::to_string(reply.status) + " from " + Dotted(reply.address) + "; ";
          plat::CloseIcmpService(service);
        }
        if (std::system(("ip netns del " + peer).c_str()) != 0) failure += "peer namespace left; ";
        return failure;
      }));
  std::system(("ip netns del " + peer + " >/dev/null 2>&1").c_str());  // after a failed set-up
}

const plat::AdapterInfo* Find(const std::vector<plat::AdapterInfo>& adapters, const std::string& name) {
  for (const plat::AdapterInfo& adapter : adapters)
    if (adapter.name == name) return &adapter;
  return nullptr;
}

TEST(AdapterTable, InterfacesTheTestCreates) {
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace(
      {"ip link set lo up", "ip link add veth0 type veth peer name veth1",
       "ip link set veth0 address 02:00:5e:10:20:30", "ip addr add 10.99.0.1/24 dev veth0",
       "ip addr add 10.99.1.1/16 dev veth0", "ip link set veth0 up", "ip link set veth1 up",
       "ip route add default via 10.99.0.254 dev veth0", "ip link add br0 type bridge",
       "ip addr add 10.98.0.1/24 dev br0"},
      [] {
        std::vector<plat::AdapterInfo> adapters;
        if (plat::ReadAdapterTable(&adapters) != plat::AdapterTableResult::Done) return std::string("no table");
        std::ostringstream failures;
        for (size_t i = 1; i < adapters.size(); ++i)
          if (adapters[i - 1].index >= adapters[i].index) failures << "not in index order; ";
        const plat::AdapterInfo* lo = Find(adapters, "lo");
        const plat::AdapterInfo* veth = Find(adapters, "veth0");
        const plat::AdapterInfo* peer = Find(adapters, "veth1");
        const plat::AdapterInfo* idle = Find(adapters, "br0");
        if (lo == nullptr || veth == nullptr || peer == nullptr || idle == nullptr) return std::string("missing");
        if (lo->type != plat::kAdapterLoopback || !lo->up) failures << "lo type/up; ";
        if (lo->addresses.size() != 1 || lo->addresses[0].address != Address("127.0.0.1") ||
            lo->addresses[0].mask != Address("255.0.0.0"))
          failures << "lo address; ";
        if (veth->type != plat::kAdapterEthernet || !veth->up) failures << "veth0 type/up; ";
        const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x20, 0x30};
        if (veth->hardwareAddressLength != 6 || std::memcmp(veth->hardwareAddress, mac, 6) != 0)
          failures << "veth0 hardware address; ";
        if (veth->addresses.size() != 2 || veth->addresses[0].address != Address("10.99.0.1") ||
            veth->addresses[0].mask != Address("255.255.255.0") || veth->addresses[1].address != Address("10.99.1.1") ||
            veth->addresses[1].mask != Address("255.255.0.0"))
          failures << "veth0 addresses; ";
        if (veth->gateway != Address("10.99.0.254")) failures << "veth0 gateway " << Dotted(veth->gateway) << "; ";
        if (peer->type != plat::kAdapterEthernet || !peer->up || !peer->addresses.empty() || peer->gateway != 0)
          failures << "veth1; ";
        if (idle->up || idle->addresses.size() != 1) failures << "br0 should be down with one address; ";
        // The first up, non-loopback interface with an address (veth1, the
        // lower index, has none) gives the local one.
        if (plat::FirstInterfaceAddress() != Address("10.99.0.1"))
          failures << "first interface address " << Dotted(plat::FirstInterfaceAddress()) << "; ";
        plat::LocalIdentity identity = plat::FindLocalIdentity();
        if (identity.address != Address("10.99.0.1")) failures << "local address " << Dotted(identity.address) << "; ";
        if (identity.hostName.empty()) failures << "no host name; ";
        return failures.str();
      }));
}

TEST(AdapterTable, OnlyLoopbackLeavesTheLoopbackAddress) {
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace({"ip link set lo up"}, [] {
    if (plat::FirstInterfaceAddress() != 0) return std::string("an interface address without interfaces");
    plat::LocalIdentity identity = plat::FindLocalIdentity();
    if ((ntohl(identity.address) >> 24) != 127) return "local address " + Dotted(identity.address);
    return std::string();
  }));
}

TEST(AdapterTable, ThisMachineHasLoopback) {
  std::vector<plat::AdapterInfo> adapters;
  ASSERT_EQ(plat::ReadAdapterTable(&adapters), plat::AdapterTableResult::Done);
  const plat::AdapterInfo* lo = Find(adapters, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->type, plat::kAdapterLoopback);
}

}  // namespace
