// Net-service servers: sessions made with netService? that TCP.OpenServer
// announces through the discovery runtime, in both builds.
//
// In this process, over the runtime's in-process engine: clients on
// 127.0.0.1 at the port the session's thread announced, a slow one among
// them, one that finds every record busy, and two sessions of which one is
// closed. Across processes over real mDNS, inside a network namespace of
// the test's own: the example server (examples/net_service_server.lua under
// sockhost) found and asked by this process with TCP.NetServiceRequest and
// by the example client, and sessions of this process found and asked by
// python-zeroconf.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/blocks.h"
#include "platform/threads.h"
#include "tests/discovery/discovery_fixture.h"
#include "tests/support/block_view.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_client.h"
#include "tests/support/network_namespace.h"

namespace {

using host::Arg;
using nettest::LoopbackClient;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kType = "_sockwell._tcp";
const std::string kSockhost = SOCKHOST_PROGRAM;
const std::string kExamples = std::string(SOCKWELL_SOURCE_DIR) + "/examples";

// What the handler of every session here answers to "SIZE n": n bytes, "x"
// repeated and ending in "end.".
std::string Answer(size_t count) { return count < 4 ? std::string(count, 'x') : std::string(count - 4, 'x') + "end."; }

// A host with net-service sessions that answer "SIZE n".
class NetServiceHost {
 public:
  NetServiceHost(host::Host& h, bool unicode) : h_(h), unicode_(unicode) {
    for (const char* name : {"pattern", "procedure", "data", "reply"}) h_.DefineText(name);
    h_.DefineNumber("conn");
    h_.DefineList("handlers", {"pattern", "procedure"});
    h_.AddRow("handlers", {host::Value::Latin1("SIZE "), host::Value::Latin1("size")});
    h_.RegisterProcedure("size", [this] {
      const std::string data = h_.Text("data");
      const size_t digits = data.find_first_of("0123456789");
      const size_t count = digits == std::string::npos ? 0 : std::stoul(data.substr(digits));
      h_.SetText("reply", Answer(count));
      (void)h_.Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("reply")});
    });
  }

  // Opens a net-service session announced as `name` with `records`
  // records; its id goes into the variable `name`. 0 or the failing code.
  int Open(const std::string& name, int records) {
    h_.DefineNumber(name);
    int code =
        h_.Call("TCP.NewSession", {Arg::Ref(name), Arg::Text(""), Arg::Text(""), Arg::Num(1), Arg::Num(0), Arg::Num(1)})
            .code();
    if (code == 0) code = h_.Call("TCP.SetServerModes", {Arg::Ref(name), Arg::Num(1), Arg::Num(1)}).code();
    if (code == 0)
      code = h_.Call("TCP.SetServerHandlers", {Arg::Ref(name), Arg::Ref("handlers"), Arg::Text("pattern"),
                                               Arg::Text("procedure"), Arg::Text("conn"), Arg::Text("data")})
                 .code();
    if (code == 0)
      code = h_.Call("TCP.OpenServer", {Arg::Ref(name), Arg::Num(records), Arg::Num(0), Arg::Num(0), Arg::Num(0),
                                        Arg::Text(""), Arg::Text("local."), Arg::Text(kType), Arg::Text(name)})
                 .code();
    return code;
  }

  // The port the session's thread announced, once it has (bounded: 10 s).
  uint16_t PortOf(const std::string& name) {
    void* block = h_.NamedPointer("SOCKWELL");
    for (int i = 0; i < 1000; ++i) {
      const uint16_t port = blockview::Of(unicode_).NetServicePort(block, name.c_str());
      if (port != 0) return port;
      plat::SleepMilliseconds(10);
    }
    return 0;
  }

  // Runs `client` on a thread of its own while this thread delivers the
  // posted messages that run the handler (bounded: 60 s).
  bool Serve(const std::function<void()>& client) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
      client();
      done = true;
    });
    const bool ended = h_.PumpUntil([&] { return done.load(); }, 60s);
    thread.join();
    return ended;
  }

 private:
  host::Host& h_;
  bool unicode_;
};

// ---- In this process, over the in-process engine --------------------------------

class NetServiceServer : public discoverytest::DiscoveryTest {
 protected:
  void SetUp() override {
    UseSettingsText(discoverytest::DiscoverySettings(discoverytest::RuntimeFolder().string()));
    LoadBoth();
    descriptors_ = nettest::OpenDescriptors();
  }
  void TearDown() override {
    host_.UnloadCommands();
    host_.UnloadHandler();
    EXPECT_EQ(plat::LiveBlockCount(), 0);
  }
  // Every session closed: nothing of theirs is left open. Under heavy load
  // one descriptor was seen still open just after the dispose returned and
  // gone a moment later (a thread of the runtime's, or of the library's,
  // finishing its close), so the count is awaited, boundedly, first.
  void ExpectNothingLeft() {
    for (int round = 0; round < 2000 && nettest::OpenDescriptors() != descriptors_; ++round)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(nettest::OpenDescriptors(), descriptors_);
  }

  int descriptors_ = 0;
};

// A client that pauses 400 ms inside its request, and reads its answer of
// several megabytes only after a while, is served like any other: the
// connection is blocking, as a plain server's are.
TEST_P(NetServiceServer, ASlowClientGetsItsWholeLargeAnswer) {
  NetServiceHost server(host_, unicode());
  ASSERT_EQ(server.Open("slow", 2), 0);
  const uint16_t port = server.PortOf("slow");
  ASSERT_NE(port, 0);
  constexpr size_t kLength = 3 * 1000 * 1000;
  std::string answer;
  bool read = false;
  ASSERT_TRUE(server.Serve([&] {
    LoopbackClient client(port, 4096);
    if (!client.connected() || !client.Send("SIZE ")) return;
    std::this_thread::sleep_for(400ms);
    if (!client.Send(std::to_string(kLength) + "\r")) return;
    std::this_thread::sleep_for(400ms);
    read = client.ReadToEnd(&answer);
  }));
  EXPECT_TRUE(read);
  EXPECT_EQ(answer.size(), kLength);
  EXPECT_TRUE(answer == Answer(kLength)) << answer.substr(answer.size() > 8 ? answer.size() - 8 : 0);
  ASSERT_EQ(Call("TCP.DisposeSession", {Arg::Ref("slow")}), 0);
  ExpectNothingLeft();
}

// A connection that arrives while the only record serves another is
// closed at once; the other is served, and nothing is left open.
TEST_P(NetServiceServer, AConnectionFindingEveryRecordBusyIsClosed) {
  NetServiceHost server(host_, unicode());
  ASSERT_EQ(server.Open("busy", 1), 0);
  const uint16_t port = server.PortOf("busy");
  ASSERT_NE(port, 0);
  std::string answer;
  bool turnedAway = false;
  ASSERT_TRUE(server.Serve([&] {
    LoopbackClient first(port);
    if (!first.connected() || !first.Send("SIZE 10")) return;  // no CR yet: the record stays busy
    LoopbackClient second(port);
    turnedAway = second.connected() && second.EndedByServer();
    if (first.Send("\r")) first.ReadToEnd(&answer);
  }));
  EXPECT_TRUE(turnedAway);
  EXPECT_EQ(answer, Answer(10));
  ASSERT_EQ(Call("TCP.DisposeSession", {Arg::Ref("busy")}), 0);
  ExpectNothingLeft();
}

// Closing one net-service session stops its server alone.
TEST_P(NetServiceServer, ClosingOneSessionLeavesTheOtherServing) {
  NetServiceHost server(host_, unicode());
  ASSERT_EQ(server.Open("first", 2), 0);
  ASSERT_EQ(server.Open("second", 2), 0);
  const uint16_t first = server.PortOf("first"), second = server.PortOf("second");
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  ASSERT_EQ(Call("TCP.Close", {Arg::Ref("first")}), 0);
  std::string answer;
  bool refused = false;
  ASSERT_TRUE(server.Serve([&] {
    refused = !LoopbackClient(first).connected();
    LoopbackClient client(second);
    if (client.connected() && client.Send("SIZE 5\r")) client.ReadToEnd(&answer);
  }));
  EXPECT_TRUE(refused) << "the closed session still listens";
  EXPECT_EQ(answer, Answer(5));
  ASSERT_EQ(Call("TCP.DisposeSession", {Arg::Ref("second")}), 0);
  ASSERT_EQ(Call("TCP.DisposeSession", {Arg::Ref("first")}), 0);
  ExpectNothingLeft();
}

// The event handler's detach stops every net-service server.
TEST_P(NetServiceServer, TheDetachStopsEveryServer) {
  NetServiceHost server(host_, unicode());
  ASSERT_EQ(server.Open("first", 1), 0);
  ASSERT_EQ(server.Open("second", 1), 0);
  const uint16_t first = server.PortOf("first"), second = server.PortOf("second");
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  // The detach waits for every listener thread.
  host_.UnloadHandler();
  EXPECT_FALSE(LoopbackClient(first).connected());
  EXPECT_FALSE(LoopbackClient(second).connected());
}

INSTANTIATE_BOTH_BUILDS(NetServiceServer);

// ---- Across processes, over mDNS in a namespace ---------------------------------

std::string Python() {
  std::string python = testsupport::CommandOutput("command -p -v python3");
  while (!python.empty() && python.back() == '\n') python.pop_back();
  return python;
}

// Runs a program to its end (bounded: 60 s) and gives its output.
std::string RunToEnd(const std::vector<std::string>& argv, const fs::path& log, host::Host* pumping = nullptr) {
  testsupport::ChildProcess child;
  if (!child.Start(argv, log.string())) return "(not started)";
  for (int i = 0; i < 600 && child.Running(); ++i) {
    if (pumping)
      pumping->PumpUntil([] { return false; }, 100ms);
    else
      std::this_thread::sleep_for(100ms);
  }
  return child.Log();
}

std::string RunAcrossProcesses(host::Build build, const fs::path& work) {
  testsupport::UseSettings(
      work / "settings.ini",
      discoverytest::DiscoverySettings((work / "runtime").string(), "avahi", "Interfaces=lo\nPublishAddresses=yes\n"));
  const bool unicode = build == host::Build::Unicode;
  std::vector<std::string> sockhost = {kSockhost};
  if (unicode) sockhost.push_back("--unicode");
  // Theirs: the example server, another process of the same build.
  testsupport::ChildProcess theirs;
  std::vector<std::string> serverArgs = sockhost;
  serverArgs.insert(serverArgs.end(), {kExamples + "/net_service_server.lua", "remote example"});
  if (!theirs.Start(serverArgs, (work / "server.log").string())) return "the example server could not be started";

  host::Host h;
  if (!h.LoadHandler(testsupport::EventHandler(build)) || !h.LoadCommands(testsupport::CommandLibrary(build)))
    return "the libraries did not load: " + h.error();
  std::string failures;
  {
    // Ours: two sessions of the same type, which our browse leaves out.
    NetServiceHost ours(h, unicode);
    if (ours.Open("first here", 2) != 0 || ours.Open("second here", 2) != 0) return "our sessions did not open";
    for (const char* name : {"id", "ip", "port"}) h.DefineNumber(name);
    for (const char* name : {"name", "host", "response"}) h.DefineText(name);
    h.DefineList("services", {"name", "id", "host", "ip", "port"});
    double id = 0;
    for (int attempt = 0; attempt < 10 && id == 0; ++attempt) {
      if (h.Call("TCP.GetNetServices", {Arg::Text(""), Arg::Text(kType), Arg::Ref("services")}).code() != 0)
        return "TCP.GetNetServices failed";
      for (int r = 1; r <= h.RowCount("services"); ++r) {
        const std::string text = h.CellText("services", r, "name");
        if (text == "remote example.local.") id = h.Cell("services", r, "id").number;
        if (text.find(" here.") != std::string::npos) failures += "our own service " + text + " is listed; ";
      }
    }
    if (id == 0) return "the example server was not found: " + theirs.Log();
    for (size_t length : {size_t{40000}, size_t{5000000}}) {
      const int code =
          h.Call("TCP.NetServiceRequest",
                 {Arg::Num(id), Arg::Text("SIZE " + std::to_string(length) + "\r"), Arg::Ref("response"), Arg::Num(60)})
              .code();
      const std::string response = h.Text("response");
      if (code != 0 || response != Answer(length))
        failures += "SIZE " + std::to_string(length) + " gave " + std::to_string(code) + " and " +
                    std::to_string(response.size()) + " bytes; ";
    }
    // The example client finds the example server, and not its own service.
    std::vector<std::string> clientArgs = sockhost;
    clientArgs.insert(clientArgs.end(), {kExamples + "/net_service_client.lua", "remote example", "SIZE 40000"});
    const std::string client = RunToEnd(clientArgs, work / "client.log");
    if (client.find("found 'remote example.local.'") == std::string::npos ||
        client.find("answer of 40000 bytes: xxxxxxxxxxxxxxxx...xxxxxxxxxxxxend.") == std::string::npos)
      failures += "the example client: " + client + "; ";

    // python-zeroconf resolves ours with its type, name and port, and is
    // served though it pauses inside its request.
    const std::string python = Python();
    const uint16_t second = ours.PortOf("second here");
    const std::string asked =
        RunToEnd({python, DISCOVERY_ZEROCONF_CLIENT, "request", "second here", "5", "400", "SIZE 70000\\r"},
                 work / "zeroconf-second.log", &h);
    const std::string expected =
        "resolved " + std::string(kType) + ".local. second here " + std::to_string(second) + "\nanswer 70000 end.\n";
    if (asked != expected) failures += "python-zeroconf asking 'second here': '" + asked + "'; ";
    // Closing one session withdraws its announcement only.
    if (h.Call("TCP.Close", {Arg::Ref("first here")}).code() != 0) failures += "TCP.Close failed; ";
    const std::string gone =
        RunToEnd({python, DISCOVERY_ZEROCONF_CLIENT, "find", "first here", "2"}, work / "zeroconf-first.log", &h);
    if (gone != "missing\n") failures += "the closed session: '" + gone + "'; ";
    const std::string still =
        RunToEnd({python, DISCOVERY_ZEROCONF_CLIENT, "request", "second here", "5", "0", "SIZE 10\\r"},
                 work / "zeroconf-still.log", &h);
    if (still.find("answer 10 end.") == std::string::npos)
      failures += "the other session after the close: '" + still + "'; ";
    for (const char* name : {"first here", "second here"}) (void)h.Call("TCP.DisposeSession", {Arg::Ref(name)});
  }
  h.UnloadCommands();
  h.UnloadHandler();
  theirs.Stop();
  return failures;
}

class NetServiceInterop : public testing::TestWithParam<host::Build> {};

TEST_P(NetServiceInterop, ServersAreFoundAndServeAcrossProcesses) {
  EXPECT_ACROSS_PROCESSES(GetParam(), RunAcrossProcesses);
}

INSTANTIATE_TEST_SUITE_P(Builds, NetServiceInterop, testing::Values(host::Build::EightBit, host::Build::Unicode),
                         testsupport::BuildName);

}  // namespace
