// Browsing with TCP.GetNetServices and requests with TCP.NetServiceRequest,
// through our host in both builds, against services the test announces
// through the runtime's in-process engine and serves on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/blocks.h"
#include "platform/fault_injection.h"
#include "platform/threads.h"
#include "tests/discovery/discovery_fixture.h"
#include "tests/discovery/service_peer.h"
#include "tests/support/block_view.h"

namespace {

using discoverytest::Announcement;
using discoverytest::PeerBehaviour;
using discoverytest::ServicePeer;
using host::Arg;

constexpr double kLoopbackIpNumber = 16777343;  // 127.0.0.1

struct Row {
  std::string text;
  double id = 0;
  std::string host;
  double ipNumber = 0;
  double port = 0;
};

class ServiceTest : public discoverytest::DiscoveryTest {
 protected:
  void SetUp() override {
    UseSettingsText(discoverytest::DiscoverySettings(discoverytest::RuntimeFolder().string()));
    LoadBoth();
    for (const char* name : {"id", "ip", "port"}) host_.DefineNumber(name);
    host_.DefineText("name");
    host_.DefineText("host");
    host_.DefineList("services", {"name", "id", "host", "ip", "port"});
    host_.DefineList("pair", {"name", "id"});
    host_.DefineText("response", "old");
  }
  void TearDown() override {
    host_.UnloadCommands();
    host_.UnloadHandler();
    EXPECT_EQ(plat::LiveBlockCount(), 0);
  }

  int Browse(const std::string& list = "services", const std::string& type = "_sockwell._tcp") {
    return Call("TCP.GetNetServices", {Arg::Text("local."), Arg::Text(type), Arg::Ref(list)});
  }
  std::vector<Row> Rows(const std::string& list = "services") {
    std::vector<Row> rows;
    const bool five = list == "services";
    for (int r = 1; r <= host_.RowCount(list); ++r) {
      Row row;
      row.text = host_.CellText(list, r, "name");
      row.id = host_.Cell(list, r, "id").number;
      if (five) {
        row.host = host_.CellText(list, r, "host");
        row.ipNumber = host_.Cell(list, r, "ip").number;
        row.port = host_.Cell(list, r, "port").number;
      }
      rows.push_back(row);
    }
    return rows;
  }
  // The id of the row whose text begins with `name`, 0 when none.
  double IdOf(const std::vector<Row>& rows, const std::string& name) {
    for (const Row& row : rows)
      if (row.text.rfind(name + ".", 0) == 0) return row.id;
    return 0;
  }
  int Request(double id, const std::vector<Arg>& more = {Arg::Text("ping")}, int timeout = 5) {
    std::vector<Arg> args = {Arg::Num(id)};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(Arg::Ref("response"));
    args.push_back(Arg::Num(timeout));
    return Call("TCP.NetServiceRequest", args);
  }
  double Found(const char* name) {
    EXPECT_EQ(Browse(), 0);
    return IdOf(Rows(), name);
  }
};

TEST_P(ServiceTest, ListsEachServiceWithItsNameIdHostAddressAndPort) {
  Announcement first("first", 4711), second("second", 4712);
  ASSERT_TRUE(first.registered() && second.registered());
  ASSERT_EQ(Browse(), 0);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const Row& row : rows) {
    const bool isFirst = row.text == "first.local.";
    EXPECT_TRUE(isFirst || row.text == "second.local.") << row.text;
    EXPECT_GT(row.id, 0);
    EXPECT_EQ(row.host, "fake-host.local.");
    EXPECT_EQ(row.ipNumber, kLoopbackIpNumber);
    EXPECT_EQ(row.port, isFirst ? 4711 : 4712);
  }
  EXPECT_NE(rows[0].id, rows[1].id);
  // A list of two columns gets the text and the id.
  ASSERT_EQ(Browse("pair"), 0);
  std::vector<Row> pair = Rows("pair");
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(IdOf(pair, "first"), IdOf(rows, "first"));
  // Another type finds nothing, within the browse's two seconds.
  EXPECT_EQ(Browse("services", "_other._tcp"), 0);
  EXPECT_EQ(host_.RowCount("services"), 0);
}

TEST_P(ServiceTest, RefusesUnusableParameters) {
  host_.DefineText("plain");
  host_.DefineText("cell");
  host_.DefineList("single", {"cell"});
  struct {
    const char* label;
    std::vector<Arg> args;
  } const cases[] = {
      {"two parameters", {Arg::Text("local."), Arg::Text("_sockwell._tcp")}},
      {"an empty type", {Arg::Text("local."), Arg::Text(""), Arg::Ref("services")}},
      {"no list", {Arg::Text("local."), Arg::Text("_sockwell._tcp"), Arg::Ref("plain")}},
      {"one column", {Arg::Text("local."), Arg::Text("_sockwell._tcp"), Arg::Ref("single")}},
  };
  for (const auto& c : cases) EXPECT_EQ(Call("TCP.GetNetServices", c.args), 3) << c.label;
  struct {
    const char* label;
    std::vector<Arg> args;
    int code;
  } const requests[] = {
      {"two parameters", {Arg::Num(1), Arg::Text("ping")}, 3},
      {"id 0", {Arg::Num(0), Arg::Text("ping"), Arg::Ref("response")}, 3},
      {"an id no browse handed out", {Arg::Num(1), Arg::Text("ping"), Arg::Ref("response")}, 8},
      {"a made-up id", {Arg::Num(123456789), Arg::Text("ping"), Arg::Ref("response")}, 8},
      {"a negative id", {Arg::Num(-7), Arg::Text("ping"), Arg::Ref("response")}, 8},
  };
  for (const auto& c : requests) EXPECT_EQ(Call("TCP.NetServiceRequest", c.args), c.code) << c.label;
  EXPECT_EQ(host_.Text("response"), "old");
}

TEST_P(ServiceTest, IdsStayValidAcrossBrowsesAndAreNeverReused) {
  ServicePeer peer({"pong", 4});
  Announcement service("served", peer.port());
  ASSERT_TRUE(service.registered());
  const double id = Found("served");
  ASSERT_GT(id, 0);
  double laterId = 0;
  {
    Announcement later("later", 4800);
    ASSERT_EQ(Browse(), 0);
    EXPECT_EQ(host_.RowCount("services"), 2);  // the list was emptied first
    EXPECT_EQ(IdOf(Rows(), "served"), id);     // found again, the same id
    laterId = IdOf(Rows(), "later");
    EXPECT_GT(laterId, id);
  }
  ASSERT_EQ(Browse(), 0);
  EXPECT_EQ(host_.RowCount("services"), 1);
  // The first browse's id still reaches its service.
  EXPECT_EQ(Request(id), 0);
  EXPECT_EQ(host_.Text("response"), "pong");
  EXPECT_EQ(peer.request(), "ping");
  // A service that went keeps its id; a new one never gets it.
  Announcement third("third", 4801);
  EXPECT_GT(Found("third"), laterId);
}

TEST_P(ServiceTest, AnUnprintableNameTakesARowOfItsOwn) {
  Announcement wide("\xE6\x97\xA5\xE6\x9C\xAC", 4900);  // not in MacRoman
  Announcement plain("plain", 4901);
  ASSERT_EQ(Browse(), 0);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  int sentences = 0;
  for (const Row& row : rows) sentences += row.text == "Found service with unprintable characters in name";
  EXPECT_EQ(sentences, 1);
  EXPECT_GT(IdOf(rows, "plain"), 0);
}

TEST_P(ServiceTest, LeavesOutTheServicesThisProcessAnnounces) {
  host_.DefineNumber("sess");
  ASSERT_EQ(
      Call("TCP.NewSession", {Arg::Ref("sess"), Arg::Text(""), Arg::Text(""), Arg::Num(1), Arg::Num(0), Arg::Num(1)}),
      0);
  for (const char* field : {"pattern", "procedure", "data"}) host_.DefineText(field);
  host_.DefineNumber("conn");
  host_.DefineList("handlers", {"pattern", "procedure"});
  host_.AddRow("handlers", {host::Value::Latin1("GET"), host::Value::Latin1("serve")});
  ASSERT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref("sess"), Arg::Ref("handlers"), Arg::Text("pattern"),
                                           Arg::Text("procedure"), Arg::Text("conn"), Arg::Text("data")}),
            0);
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("sess"), Arg::Num(2), Arg::Num(0), Arg::Num(0), Arg::Num(0), Arg::Text(""),
                                    Arg::Text("local."), Arg::Text("_sockwell._tcp"), Arg::Text("mine")}),
            0);
  // The session's net-service thread announces "mine" at the port it
  // listens on; another announcement at that port and this machine's
  // address is ours too, one at another port is not.
  void* block = host_.NamedPointer("SOCKWELL");
  uint16_t port = 0;
  for (int i = 0; i < 500 && port == 0; ++i) {
    port = blockview::Of(unicode()).NetServicePort(block, "mine");
    if (port == 0) plat::SleepMilliseconds(10);
  }
  ASSERT_NE(port, 0) << "the net-service thread did not announce";
  Announcement copy("copy", port), theirs("theirs", static_cast<uint16_t>(port == 5101 ? 5102 : 5101));
  ASSERT_EQ(Browse(), 0);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text, "theirs.local.");
  EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref("sess")}), 0);
  // Once the session is gone its announcement is withdrawn, and the copy
  // at its port is another's.
  ASSERT_EQ(Browse(), 0);
  rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(IdOf(rows, "mine"), 0);
  EXPECT_NE(IdOf(rows, "copy"), 0);
}

// Answers of several sizes and shapes, each collected whole.
struct AnswerCase {
  const char* label;
  PeerBehaviour behaviour;
  std::string expected;
};

TEST_P(ServiceTest, CollectsTheWholeAnswer) {
  const std::string large(100000, 'x');
  std::string megabytes(6 * 1024 * 1024, 0);
  for (size_t i = 0; i < megabytes.size(); ++i) megabytes[i] = static_cast<char>('a' + i % 26);
  const AnswerCase cases[] = {
      {"a short answer", {"pong", 4}, "pong"},
      {"larger than 32000 bytes", {large, 4}, large},
      {"several megabytes", {megabytes, 4}, megabytes},
      // Over 250 ms between pieces: still collected.
      {"a slow answer", {"one-two-three-four", 4, 4, 300}, "one-two-three-four"},
      {"ending at its first zero byte", {std::string("before\0after", 12), 4}, "before"},
  };
  for (const AnswerCase& c : cases) {
    ServicePeer peer(c.behaviour);
    Announcement service(c.label, peer.port());
    const double id = Found(c.label);
    ASSERT_GT(id, 0) << c.label;
    host_.SetText("response", "old");
    EXPECT_EQ(Request(id, {Arg::Text("ping")}, 30), 0) << c.label;
    EXPECT_TRUE(host_.Text("response") == c.expected) << c.label << ": " << host_.Text("response").size();
    EXPECT_EQ(peer.request(), "ping") << c.label;
  }
}

TEST_P(ServiceTest, SendsABinaryRequestByteForByte) {
  host::Bytes bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
  ServicePeer peer({"done", bytes.size()});
  Announcement service("binary", peer.port());
  const double id = Found("binary");
  host_.DefineBinary("request", bytes);
  ASSERT_EQ(Request(id, {Arg::Ref("request")}), 0);
  EXPECT_EQ(host_.Text("response"), "done");
  EXPECT_EQ(peer.request(), std::string(bytes.begin(), bytes.end()));
  // An empty request is refused before anything is sent.
  host_.SetBinary("request", {});
  EXPECT_EQ(Request(id, {Arg::Ref("request")}), 3);
  EXPECT_EQ(peer.connections(), 1);
}

TEST_P(ServiceTest, TheTimeOutEndsAnExchangeTheServiceNeverCloses) {
  // A time-out of 0 is one second: what arrived by then is the answer.
  ServicePeer peer({"partial", 4, 1, 0, true});
  Announcement service("open", peer.port());
  const double id = Found("open");
  EXPECT_EQ(Request(id, {Arg::Text("ping")}, 0), 0);
  EXPECT_EQ(host_.Text("response"), "partial");
}

TEST_P(ServiceTest, TheWriteIsBoundedByTheTimeOut) {
  // The service reads nothing: a request larger than the socket buffers
  // can never be written whole.
  ServicePeer peer({"", 0, 1, 0, false, true});
  Announcement service("deaf", peer.port());
  const double id = Found("deaf");
  host_.DefineBinary("request", host::Bytes(64 * 1024 * 1024, 7));
  EXPECT_EQ(Request(id, {Arg::Ref("request")}, 1), 9);
  EXPECT_EQ(host_.Text("response"), "old");
  peer.Stop();
}

TEST_P(ServiceTest, AFailedConnectionReportsItsStreamsError) {
  // Nothing listens on the announced port: the stream's own error number.
  uint16_t port = 0;
  {
    ServicePeer closed({"", 1});
    port = closed.port();
  }
  Announcement service("refused", port);
  const double id = Found("refused");
  const int code = Request(id);
  EXPECT_EQ(code, 111) << "ECONNREFUSED";
  EXPECT_EQ(host_.Text("response"), "old");
}

TEST_P(ServiceTest, AnAnswerBeyond256MegabytesIsRefusedWhole) {
  ServicePeer peer({std::string(257u * 1024 * 1024, 'z'), 4});
  Announcement service("huge", peer.port());
  const double id = Found("huge");
  EXPECT_EQ(Request(id, {Arg::Text("ping")}, 60), 2);
  EXPECT_EQ(host_.Text("response"), "old");
  peer.Stop();
}

TEST_P(ServiceTest, EachFailedAllocationGivesItsCodeAndLeaksNothing) {
  ServicePeer peer({"pong", 4});
  Announcement service("alloc", peer.port());
  const double id = Found("alloc");
  ASSERT_GT(id, 0);
  bool succeeded = false;
  for (int64_t n = 1; n <= 40 && !succeeded; ++n) {
    host_.SetText("response", "old");
    plat::faults::FailNthAllocation(n);
    const int request = Request(id);
    plat::faults::ResetFaults();
    if (request == 0) {
      succeeded = true;
      EXPECT_EQ(host_.Text("response"), "pong");
    } else {
      EXPECT_TRUE(request == 2 || request == 3) << "allocation " << n << ": " << request;
      EXPECT_EQ(host_.Text("response"), "old") << "allocation " << n;
    }
  }
  EXPECT_TRUE(succeeded);
  for (int64_t n = 1; n <= 40; ++n) {
    plat::faults::FailNthAllocation(n);
    const int browse = Browse();
    plat::faults::ResetFaults();
    EXPECT_TRUE(browse == 0 || browse == 2 || browse == 3) << "allocation " << n << ": " << browse;
  }
  EXPECT_EQ(Browse(), 0);
  EXPECT_EQ(IdOf(Rows(), "alloc"), id);
}

INSTANTIATE_BOTH_BUILDS(ServiceTest);

}  // namespace
