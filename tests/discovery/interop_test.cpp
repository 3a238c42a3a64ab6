// Browsing and requests across processes over real mDNS, inside a network
// namespace of the test's own with nothing but loopback (multicast on): a
// service that python-zeroconf announces and serves, and one that another
// process of ours registers through the runtime, each listed with its name,
// host, address and port and answering TCP.NetServiceRequest.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/discovery/discovery_fixture.h"
#include "tests/discovery/service_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/network_namespace.h"

namespace {

using host::Arg;
namespace fs = std::filesystem;

struct Found {
  std::string text, host;
  double id = 0, ipNumber = 0, port = 0;
};

// Browses until every name in `names` is listed (bounded: ten browses of
// at most two seconds).
std::string BrowseUntilFound(host::Host& h, const std::vector<std::string>& names, std::vector<Found>* found) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int code =
        h.Call("TCP.GetNetServices", {Arg::Text(""), Arg::Text("_sockwell._tcp"), Arg::Ref("services")}).code();
    if (code != 0) return "TCP.GetNetServices returned " + std::to_string(code);
    found->clear();
    for (int r = 1; r <= h.RowCount("services"); ++r)
      found->push_back({h.CellText("services", r, "name"), h.CellText("services", r, "host"),
                        h.Cell("services", r, "id").number, h.Cell("services", r, "ip").number,
                        h.Cell("services", r, "port").number});
    size_t seen = 0;
    for (const std::string& name : names)
      for (const Found& row : *found) seen += row.text == name + ".local.";
    if (seen == names.size()) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return "not every service was found";
}

std::string RunAcrossProcesses(host::Build build, const fs::path& work) {
  testsupport::UseSettings(
      work / "settings.ini",
      discoverytest::DiscoverySettings((work / "runtime").string(), "avahi", "Interfaces=lo\nPublishAddresses=yes\n"));
  // Theirs: python-zeroconf announces and answers "pong" on connection.
  std::string python = testsupport::CommandOutput("command -p -v python3");
  while (!python.empty() && python.back() == '\n') python.pop_back();
  testsupport::ChildProcess theirs, ours;
  if (!theirs.Start({python, DISCOVERY_ZEROCONF_SERVICE, "theirs", "20"}, (work / "theirs.log").string()))
    return "python-zeroconf could not be started";
  // Ours: another process registers through the runtime; this one serves.
  discoverytest::ServicePeer peer({"ours answers", 4});
  if (!ours.Start({DISCOVERY_INTEROP_PEER, "register", "ours", std::to_string(peer.port()), "20"},
                  (work / "ours.log").string()))
    return "the registering peer could not be started";
  uint16_t theirPort = 0;
  for (int i = 0; i < 100 && theirPort == 0; ++i) {
    const std::string log = theirs.Log();
    const size_t at = log.find("announced ");
    if (at != std::string::npos)
      theirPort = static_cast<uint16_t>(std::stoi(log.substr(at + 10)));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (theirPort == 0) return "python-zeroconf did not announce: " + theirs.Log();

  host::Host h;
  if (!h.LoadHandler(testsupport::EventHandler(build)) || !h.LoadCommands(testsupport::CommandLibrary(build)))
    return "the libraries did not load: " + h.error();
  for (const char* name : {"id", "ip", "port"}) h.DefineNumber(name);
  for (const char* name : {"name", "host", "response"}) h.DefineText(name);
  h.DefineList("services", {"name", "id", "host", "ip", "port"});
  std::vector<Found> found;
  if (std::string failure = BrowseUntilFound(h, {"theirs", "ours"}, &found); !failure.empty()) {
    std::string listed;
    for (const Found& row : found) listed += " [" + row.text + "]";
    return failure + ":" + listed + " / " + theirs.Log() + " / " + ours.Log();
  }
  std::string failures;
  for (const Found& row : found) {
    const bool isTheirs = row.text == "theirs.local.";
    if (row.ipNumber != 16777343) failures += row.text + " has IP number " + std::to_string(row.ipNumber) + "; ";
    if (isTheirs && row.host != "zeroconf-peer.local.") failures += "their host is " + row.host + "; ";
    if (!isTheirs && row.host.empty()) failures += "our host is empty; ";
    if (row.port != (isTheirs ? theirPort : peer.port())) failures += row.text + " has the wrong port; ";
    const int code =
        h.Call("TCP.NetServiceRequest", {Arg::Num(row.id), Arg::Text("ping"), Arg::Ref("response"), Arg::Num(10)})
            .code();
    const std::string expected = isTheirs ? "pong" : "ours answers";
    if (code != 0 || h.Text("response") != expected)
      failures += row.text + " answered " + std::to_string(code) + " '" + h.Text("response") + "'; ";
  }
  if (peer.request() != "ping") failures += "our service got '" + peer.request() + "'; ";
  h.UnloadCommands();
  h.UnloadHandler();
  return failures;
}

class DiscoveryInterop : public testing::TestWithParam<host::Build> {};

TEST_P(DiscoveryInterop, ServicesOfOtherProcessesAreListedAndAnswer) {
  EXPECT_ACROSS_PROCESSES(GetParam(), RunAcrossProcesses);
}

INSTANTIATE_TEST_SUITE_P(Builds, DiscoveryInterop, testing::Values(host::Build::EightBit, host::Build::Unicode),
                         testsupport::BuildName);

}  // namespace
