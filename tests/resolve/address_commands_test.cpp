// The address commands, TCP.LocalIPAddress and TCP.Ping through our host, in
// both builds. Look-ups that would leave the machine (a reverse look-up the
// hosts file cannot answer) and pings that are never answered run inside a
// network namespace of the test's own, with a hosts file of its own.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "platform/netinfo.h"
#include "platform/sockets.h"
#include "tests/support/library_fixture.h"
#ifndef _WIN32
#include "tests/support/network_namespace.h"
#endif

namespace {

using host::Arg;

constexpr double kLoopbackNumber = 16777343;  // 127.0.0.1

class AddressCommands : public testsupport::LibraryTest {
 protected:
  void SetUp() override { LoadCommands(); }
  int Run(const std::string& command, const std::vector<Arg>& args) {
    const int64_t before = plat::LiveBlockCount();
    const int code = Call(command, args);
    EXPECT_EQ(plat::LiveBlockCount(), before) << command << " left a block behind";
    return code;
  }
};

TEST_P(AddressCommands, StringToNumber) {
  const struct {
    const char* text;
    double number;
  } cases[] = {
      {"192.0.2.1", 16908480},
      {"1.2.3.4", 67305985},
      {"255.255.255.255", 4294967295.0},
      {"not an address", 4294967295.0},  // still 0
      {"", 4294967295.0},
      {"0x7f.1", kLoopbackNumber},  // the socket layer's short and hexadecimal forms
  };
  for (const auto& c : cases) {
    host_.DefineNumber("ip", -1);
    EXPECT_EQ(Run("TCP.IPStringToNum", {Arg::Text(c.text), Arg::Ref("ip")}), 0) << c.text;
    EXPECT_EQ(host_.Number("ip"), c.number) << c.text;
    host_.RemoveVariable("ip");
  }
  EXPECT_EQ(Run("TCP.IPStringToNum", {Arg::Text("192.0.2.1")}), 3);
}

TEST_P(AddressCommands, NumberToString) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double number;
    int code;
    const char* text;  // the field's value after
  } cases[] = {
      {16908480, 0, "192.0.2.1"},
      {16908480.75, 0, "192.0.2.1"},     // truncated
      {3232235777.0, 0, "1.1.168.192"},  // above 2^31
      {4294967295.0, 0, "255.255.255.255"},
      {-1, 0, "255.255.255.255"},  // the low 32 bits
      {4294967296.0 + 16908480, 0, "192.0.2.1"},
      {0, 3, "old"},
      {4294967296.0, 3, "old"},  // low 32 bits 0
      {std::nan(""), 3, "old"},
      {inf, 3, "old"},
      {-inf, 3, "old"},
      {1e300, 3, "old"},
  };
  for (const auto& c : cases) {
    host_.DefineText("text", "old");
    EXPECT_EQ(Run("TCP.IPNumToString", {Arg::Num(c.number), Arg::Ref("text")}), c.code) << c.number;
    EXPECT_EQ(host_.Text("text"), c.text) << c.number;
    host_.RemoveVariable("text");
  }
  EXPECT_EQ(Run("TCP.IPNumToString", {Arg::Num(16908480)}), 3);
}

TEST_P(AddressCommands, LoopbackNamesAndNumbers) {
  host_.DefineNumber("ip", -1);
  host_.DefineText("name", "old");
  EXPECT_EQ(Run("TCP.NameToIPNum", {Arg::Text("localhost"), Arg::Ref("ip")}), 0);
  EXPECT_EQ(host_.Number("ip"), kLoopbackNumber);
  host_.SetNumber("ip", -1);
  EXPECT_EQ(Run("TCP.NameToIPNum", {Arg::Text("127.0.0.1"), Arg::Ref("ip")}), 0);
  EXPECT_EQ(host_.Number("ip"), kLoopbackNumber);
  EXPECT_EQ(Run("TCP.IPNumToName", {Arg::Num(kLoopbackNumber), Arg::Ref("name")}), 0);
  EXPECT_EQ(host_.Text("name"), "localhost");

  host_.SetNumber("ip", -1);
  host_.SetText("name", "old");
  EXPECT_EQ(Run("TCP.NameToIPNum", {Arg::Text(""), Arg::Ref("ip")}), 3);
  EXPECT_EQ(Run("TCP.NameToIPNum", {Arg::Text("localhost")}), 3);
  EXPECT_EQ(Run("TCP.IPNumToName", {Arg::Num(0), Arg::Ref("name")}), 3);
  EXPECT_EQ(Run("TCP.IPNumToName", {Arg::Num(kLoopbackNumber)}), 3);
  EXPECT_EQ(host_.Number("ip"), -1);
  EXPECT_EQ(host_.Text("name"), "old");
}

TEST_P(AddressCommands, LocalAddressInAllSevenParameters) {
  for (const char* name : {"ipString", "broadcast", "gateway", "dns", "domain", "mac"}) host_.DefineText(name, "old");
  host_.DefineNumber("ipNum", -1);
  ASSERT_EQ(Run("TCP.LocalIPAddress", {Arg::Ref("ipString"), Arg::Ref("ipNum"), Arg::Ref("broadcast"),
                                       Arg::Ref("gateway"), Arg::Ref("dns"), Arg::Ref("domain"), Arg::Ref("mac")}),
            0);
  // What the platform says of this machine, looked up the same way.
  const plat::LocalIdentity identity = plat::FindLocalIdentity();
  char dotted[16];
  plat::FormatAddress(identity.address, dotted);
  EXPECT_EQ(host_.Text("ipString"), dotted);
  for (const char* name : {"broadcast", "gateway", "dns"}) EXPECT_EQ(host_.Text(name), dotted) << name;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&identity.address);
  EXPECT_EQ(host_.Number("ipNum"), bytes[0] + 256.0 * bytes[1] + 65536.0 * bytes[2] + 16777216.0 * bytes[3]);
  EXPECT_EQ(host_.Text("domain"), identity.hostName);
  const std::string mac = host_.Text("mac");
  EXPECT_TRUE(mac.empty() || mac.size() == 12) << mac;
  EXPECT_EQ(mac.find_first_not_of("0123456789abcdef"), std::string::npos) << mac;

  // Parameters not passed are not set; fewer than two is refused.
  host_.SetText("ipString", "old");
  ASSERT_EQ(Run("TCP.LocalIPAddress", {Arg::Ref("ipString"), Arg::Ref("ipNum")}), 0);
  EXPECT_EQ(host_.Text("ipString"), dotted);
  host_.SetText("ipString", "old");
  EXPECT_EQ(Run("TCP.LocalIPAddress", {Arg::Ref("ipString")}), 3);
  EXPECT_EQ(host_.Text("ipString"), "old");
}

TEST_P(AddressCommands, PingOfLoopback) {
  host_.DefineNumber("ticks", -1);
  EXPECT_EQ(Run("TCP.Ping", {Arg::Num(kLoopbackNumber), Arg::Num(2), Arg::Num(1), Arg::Ref("ticks")}), 0);
  EXPECT_GT(host_.Number("ticks"), 0);
  EXPECT_EQ(Run("TCP.Ping", {Arg::Num(kLoopbackNumber), Arg::Num(1)}), 0);
  host_.SetNumber("ticks", -1);
  EXPECT_EQ(Run("TCP.Ping", {Arg::Num(0), Arg::Num(1), Arg::Num(1), Arg::Ref("ticks")}), 3);
  EXPECT_EQ(Run("TCP.Ping", {}), 3);
  EXPECT_EQ(Run("TCP.Ping", {Arg::Num(std::nan("")), Arg::Num(1)}), 3);
  EXPECT_EQ(host_.Number("ticks"), -1) << "a refused address sets nothing";
}

INSTANTIATE_BOTH_BUILDS(AddressCommands);

// ---- inside a namespace --------------------------------------------------------
// Network and mount namespaces are Linux's: these cases run in the Linux
// lanes only.
#ifndef _WIN32

// A host of the build in the namespace's child process; the parent makes
// none, so the child's is the one host of its process.
class CommandsInNamespace : public testing::TestWithParam<host::Build> {
 protected:
  std::string library() const { return testsupport::CommandLibrary(GetParam()); }
};

// Fails `failures` with `what` unless `actual` equals `expected`.
template <typename T>
void Check(std::ostringstream& failures, const char* what, const T& actual, const T& expected) {
  if (!(actual == expected)) failures << what << ": " << actual << " instead of " << expected << "; ";
}

// A mount namespace whose /etc/hosts and /etc/resolv.conf are the test's:
// the hosts file answers what the test asks, and no name server exists.
std::string UseOwnHostsFile(const std::string& hosts) {
  const std::string dir = "/tmp/sockwell-hosts-" + std::to_string(getpid());
  if (std::system(("mkdir -p " + dir).c_str()) != 0) return "mkdir";
  std::ofstream(dir + "/hosts") << hosts;
  std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  if (unshare(CLONE_NEWNS) != 0) return "unshare";
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts";
  if (mount((dir + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return "bind hosts";
  if (mount((dir + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return "bind resolv.conf";
  return {};
}

TEST_P(CommandsInNamespace, NamesFromTheHostsFile) {
  const std::string path = library();
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace({"ip link set lo up"}, [path] {
    std::string failed = UseOwnHostsFile(
        "127.0.0.1 localhost\n"
        "192.0.2.55 dotted.sock.test.\n"
        "192.0.2.60 multi.sock.test\n"
        "192.0.2.61 multi.sock.test\n");
    if (!failed.empty()) return "set-up: " + failed;
    host::Host host;
    if (!host.LoadCommands(path)) return "load: " + host.error();
    std::ostringstream failures;
    host.DefineText("name", "old");
    host.DefineNumber("ip", -1);
    // 192.0.2.55 as an IP number, and its name as the resolver gives it.
    const double dotted = 55.0 * 16777216 + 2 * 65536 + 192;
    Check(failures, "name code", host.Call("TCP.IPNumToName", {Arg::Num(dotted), Arg::Ref("name")}).code(), 0);
    Check(failures, "stripped", host.Text("name"), std::string("dotted.sock.test"));
    Check(failures, "noStrip code",
          host.Call("TCP.IPNumToName", {Arg::Num(dotted), Arg::Ref("name"), Arg::Num(1)}).code(), 0);
    Check(failures, "kept", host.Text("name"), std::string("dotted.sock.test."));
    Check(failures, "noStrip 0 code",
          host.Call("TCP.IPNumToName", {Arg::Num(dotted), Arg::Ref("name"), Arg::Num(0)}).code(), 0);
    Check(failures, "stripped with 0", host.Text("name"), std::string("dotted.sock.test"));
    // A dotted address goes by its name, whose first address is the result.
    Check(failures, "multi code", host.Call("TCP.NameToIPNum", {Arg::Text("192.0.2.61"), Arg::Ref("ip")}).code(), 0);
    Check(failures, "multi", host.Number("ip"), 60.0 * 16777216 + 2 * 65536 + 192);
    Check(failures, "by name code", host.Call("TCP.NameToIPNum", {Arg::Text("multi.sock.test"), Arg::Ref("ip")}).code(),
          0);
    Check(failures, "by name", host.Number("ip"), 60.0 * 16777216 + 2 * 65536 + 192);
    // A valid address without a name, and a name without an address.
    host.SetNumber("ip", -1);
    host.SetText("name", "old");
    Check(failures, "no reverse", host.Call("TCP.NameToIPNum", {Arg::Text("192.0.2.99"), Arg::Ref("ip")}).code(), 6);
    Check(failures, "no name", host.Call("TCP.NameToIPNum", {Arg::Text("none.sock.test"), Arg::Ref("ip")}).code(), 6);
    Check(failures, "no reverse name",
          host.Call("TCP.IPNumToName", {Arg::Num(99.0 * 16777216 + 2 * 65536 + 192), Arg::Ref("name")}).code(), 6);
    Check(failures, "ip kept", host.Number("ip"), -1.0);
    Check(failures, "name kept", host.Text("name"), std::string("old"));
    return failures.str();
  }));
}

// The rows of a list as "cell|cell|cell" lines.
std::vector<std::string> ListLines(const host::Host& host, const std::string& list) {
  std::vector<std::string> lines;
  const std::vector<std::string> columns = host.ListColumns(list);
  for (int row = 1; row <= host.RowCount(list); ++row) {
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) line += (i ? "|" : "") + host.CellText(list, row, columns[i]);
    lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_P(CommandsInNamespace, LocalAddressAndAdapterList) {
  const std::string path = library();
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace(
      {"ip link set lo up", "ip link add veth0 type veth peer name veth1",
       "ip link set veth0 address 02:00:5e:10:20:30", "ip link set veth1 address 02:00:5e:0a:0b:0c",
       "ip addr add 10.99.0.1/24 dev veth0", "ip link set veth0 up", "ip link set veth1 up"},
      [path] {
        // A veth pair reports itself running a moment after it is set up;
        // wait for that (at most 2 s) before the library records the
        // local address.
        for (int waited = 0; waited < 200 && plat::FirstInterfaceAddress() == 0; ++waited) usleep(10000);
        // The machine's name maps to a loopback address here (or to one of
        // no interface of the namespace); the local address is then the
        // first up interface's, as on the original platform.
        const plat::LocalIdentity identity = plat::FindLocalIdentity();
        if (identity.address != plat::ParseAddress("10.99.0.1")) return std::string("the host name maps elsewhere");
        host::Host host;
        if (!host.LoadCommands(path)) return "load: " + host.error();
        std::ostringstream failures;
        for (const char* name :
             {"ipString", "broadcast", "gateway", "dns", "domain", "mac", "kind", "address", "adapter"})
          host.DefineText(name, "old");
        host.DefineNumber("ipNum", -1);
        host.DefineList("adapters", {"kind", "address", "adapter"});
        host.AddRow("adapters", {host::Value::Text(U"stale")});
        const std::vector<Arg> seven = {Arg::Ref("ipString"), Arg::Ref("ipNum"), Arg::Ref("broadcast"),
                                        Arg::Ref("gateway"),  Arg::Ref("dns"),   Arg::Ref("domain"),
                                        Arg::Ref("mac")};
        std::vector<Arg> eight = seven;
        eight.push_back(Arg::Ref("adapters"));
        Check(failures, "code", host.Call("TCP.LocalIPAddress", eight).code(), 0);
        for (const char* name : {"ipString", "broadcast", "gateway", "dns"})
          Check(failures, name, host.Text(name), std::string("10.99.0.1"));
        Check(failures, "ipNum", host.Number("ipNum"), 1.0 * 16777216 + 99 * 256 + 10);
        Check(failures, "domain", host.Text("domain"), identity.hostName);
        Check(failures, "mac", host.Text("mac"), std::string("02005e102030"));
        Check(failures, "rows", Joined(ListLines(host, "adapters")),
              std::string("Lookback|00:00:00:00:00:00|lo\n"
                          "AF_LINK|02:00:5E:0A:0B:0C|veth1\n"
                          "AF_INET|0.0.0.0|veth1\n"
                          "AF_LINK|02:00:5E:10:20:30|veth0\n"
                          "AF_INET|10.99.0.1|veth0\n"));
        // A list of two columns: 3, and the two columns it has filled.
        host.DefineList("short", {"kind", "address"});
        host.SetText("mac", "old");
        eight.back() = Arg::Ref("short");
        Check(failures, "short code", host.Call("TCP.LocalIPAddress", eight).code(), 3);
        Check(failures, "mac with a short list", host.Text("mac"), std::string("02005e102030"));
        Check(failures, "short rows", Joined(ListLines(host, "short")),
              std::string("Lookback|00:00:00:00:00:00\nAF_LINK|02:00:5E:0A:0B:0C\nAF_INET|0.0.0.0\n"
                          "AF_LINK|02:00:5E:10:20:30\nAF_INET|10.99.0.1\n"));
        return failures.str();
      }));
}

TEST_P(CommandsInNamespace, LocalAddressOfNoAdapterLeavesTheHardwareAddressEmpty) {
  const std::string path = library();
  // lo stays down: it has no address, and nothing else is up.
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace({}, [path] {
    host::Host host;
    if (!host.LoadCommands(path)) return "load: " + host.error();
    std::ostringstream failures;
    for (const char* name : {"ipString", "ipNum", "broadcast", "gateway", "dns", "domain", "mac"})
      host.DefineText(name, "old");
    Check(failures, "code",
          host.Call("TCP.LocalIPAddress", {Arg::Ref("ipString"), Arg::Ref("ipNum"), Arg::Ref("broadcast"),
                                           Arg::Ref("gateway"), Arg::Ref("dns"), Arg::Ref("domain"), Arg::Ref("mac")})
              .code(),
          0);
    if (host.Text("ipString").rfind("127.", 0) != 0) failures << "local address " << host.Text("ipString") << "; ";
    Check(failures, "mac", host.Text("mac"), std::string());
    return failures.str();
  }));
}

// Echo requests the namespace has sent so far (its own ICMP counters).
long OutEchos() {
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    if (names.rfind("Icmp:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "OutEchos") return std::stol(value);
  }
  return -1;
}

TEST_P(CommandsInNamespace, PingCountsAndWaits) {
  const std::string path = library();
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace(
      {"ip link set lo up", "ip link add veth0 type veth peer name veth1", "ip addr add 10.99.0.1/24 dev veth0",
       "ip link set veth0 up", "ip link set veth1 up",
       "ip neigh add 10.99.0.2 lladdr 02:00:5e:00:00:99 dev veth0 nud permanent"},
      [path] {
        host::Host host;
        if (!host.LoadCommands(path)) return "load: " + host.error();
        std::ostringstream failures;
        host.DefineNumber("ticks", -1);
        // The repeat count read as 16 bits and clamped to 1 .. 50.
        const struct {
          double repeat;
          long sent;
        } counts[] = {{0, 1}, {3, 3}, {100, 50}, {-1, 50}, {65537, 1}};
        for (const auto& c : counts) {
          const long before = OutEchos();
          Check(failures, "loopback code",
                host.Call("TCP.Ping", {Arg::Num(kLoopbackNumber), Arg::Num(c.repeat), Arg::Num(1), Arg::Ref("ticks")})
                    .code(),
                0);
          Check(failures, ("echoes for " + std::to_string(c.repeat)).c_str(), OutEchos() - before, c.sent);
          if (host.Number("ticks") <= 0) failures << "ticks " << host.Number("ticks") << "; ";
        }
        // Nothing answers 10.99.0.2: 6 after the first wait, which a wait
        // of 0 makes one second; the ticks stay 0.
        const double silent = 2.0 * 16777216 + 99 * 256 + 10;
        const long before = OutEchos();
        const auto started = std::chrono::steady_clock::now();
        Check(failures, "silent code",
              host.Call("TCP.Ping", {Arg::Num(silent), Arg::Num(5), Arg::Num(0), Arg::Ref("ticks")}).code(), 6);
        const auto waited = std::chrono::steady_clock::now() - started;
        Check(failures, "silent echoes", OutEchos() - before, 1L);
        Check(failures, "silent ticks", host.Number("ticks"), 0.0);
        if (waited < std::chrono::milliseconds(950)) failures << "the wait was shorter than a second; ";
        return failures.str();
      }));
}

// A peer namespace answers echoes at the rate its ICMP limiter allows: echo
// replies join the rate-limited kinds with one message a minute after the
// limiter's first burst. The series gets answers, then none: 11, with the
// time of the whole series.
TEST_P(CommandsInNamespace, PingCutShort) {
  const std::string path = library();
  const std::string peer = "sockwell-ratelimit-" + std::to_string(getpid());
  const std::string inPeer = "ip netns exec " + peer + " ";
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace(
      {"ip link set lo up", "ip netns add " + peer, "ip link add veth0 type veth peer name veth1",
       "ip link set veth1 netns " + peer, "ip addr add 10.99.0.1/24 dev veth0", "ip link set veth0 up",
       inPeer + "ip link set lo up", inPeer + "ip addr add 10.99.0.2/24 dev veth1", inPeer + "ip link set veth1 up",
       inPeer + "sh -c 'echo 6169 > /proc/sys/net/ipv4/icmp_ratemask'",
       inPeer + "sh -c 'echo 60000 > /proc/sys/net/ipv4/icmp_ratelimit'"},
      [path, peer] {
        // The pair carries packets once it reports itself running.
        for (int waited = 0; waited < 200 && plat::FirstInterfaceAddress() == 0; ++waited) usleep(10000);
        host::Host host;
        if (!host.LoadCommands(path)) return "load: " + host.error();
        std::ostringstream failures;
        host.DefineNumber("ticks", -1);
        const double address = 2.0 * 16777216 + 99 * 256 + 10;
        const int code =
            host.Call("TCP.Ping", {Arg::Num(address), Arg::Num(50), Arg::Num(1), Arg::Ref("ticks")}).code();
        Check(failures, "code", code, 11);
        // The echoes answered and the full wait of the one that was not.
        if (host.Number("ticks") < 9.5e6) failures << "ticks " << host.Number("ticks") << "; ";
        if (std::system(("ip netns del " + peer).c_str()) != 0) failures << "peer namespace left; ";
        return failures.str();
      }));
  std::system(("ip netns del " + peer + " >/dev/null 2>&1").c_str());  // after a failed set-up
}

// Takes CAP_NET_RAW from this process: no raw sockets from here on.
bool DropRawSockets() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned word = CAP_NET_RAW / 32, bit = 1u << (CAP_NET_RAW % 32);
  data[word].effective &= ~bit;
  data[word].permitted &= ~bit;
  data[word].inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}

// Neither a datagram ICMP socket (no group may have one) nor a raw one:
// the ICMP service cannot be opened, and the command says 2.
TEST_P(CommandsInNamespace, PingWithoutAnIcmpService) {
  const std::string path = library();
  EXPECT_NAMESPACE_RUN(testsupport::RunInNetworkNamespace(
      {"ip link set lo up", "echo 1 0 > /proc/sys/net/ipv4/ping_group_range"}, [path] {
        if (!DropRawSockets()) return std::string("cannot drop CAP_NET_RAW");
        host::Host host;
        if (!host.LoadCommands(path)) return "load: " + host.error();
        std::ostringstream failures;
        host.DefineNumber("ticks", -1);
        Check(failures, "code",
              host.Call("TCP.Ping", {Arg::Num(kLoopbackNumber), Arg::Num(1), Arg::Num(1), Arg::Ref("ticks")}).code(),
              2);
        Check(failures, "ticks", host.Number("ticks"), 0.0);
        return failures.str();
      }));
}

INSTANTIATE_BOTH_BUILDS(CommandsInNamespace);
#endif

}  // namespace
