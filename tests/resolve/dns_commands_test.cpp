// TCP.DNSQuery and TCP.MailExchangeHosts through our host, in both builds:
// against a real dnsmasq (answers checked against dig) and the scripted
// responder for what no real server sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "tests/resolve/dns_fixture.h"
#include "tests/support/dns_peers.h"
#include "tests/support/library_fixture.h"

namespace {

using host::Arg;
using testsupport::DnsSettings;

// One row read back from the "response" list. In these tests rType is 1 for the question, 2 for an
// answer, 3 for the authority section and 4 for the additional section.
struct Row {
  int rType;
  std::string name;
  // Shown as a signed 32-bit number, so a TTL with all bits set reads as -1.
  double ttl;
  std::string className;
  std::string type;
  std::string data;
  // An A row has its address here as a number and an MX row its signed preference; a PTR, TXT or
  // HINFO row shows what the row before it had.
  double pref;
};

// The commands with their result list and column variables defined; every
// call is checked for blocks and sockets left behind.
class DnsCommandTest : public testsupport::LibraryTest {
 protected:
  // The start values 77 and "old" are recognisable, so a test can tell a column the command left
  // alone from one it set. Fixtures that need a peer start it first and call this afterwards.
  void SetUp() override {
    LoadCommands();
    for (const char* name : {"rType", "ttl", "pref", "mxPref"}) host_.DefineNumber(name, 77);
    for (const char* name : {"name", "class", "type", "data", "mxName"}) host_.DefineText(name, "old");
    host_.DefineList("response", {"rType", "name", "ttl", "class", "type", "data", "pref"});
    host_.DefineList("hosts", {"mxPref", "mxName"});
    // The first command starts the platform's sockets; count from there.
    EXPECT_EQ(Call("TCP.Idle"), 0);
    // Whatever the peer opened in this process is already part of this count, so the difference at
    // TearDown comes from the commands under test.
    descriptors_ = testsupport::OpenDescriptors();
  }
  void TearDown() override { EXPECT_EQ(testsupport::OpenDescriptors(), descriptors_) << "a socket was left open"; }

  int Run(const std::string& command, const std::vector<Arg>& args) {
    const int64_t before = plat::LiveBlockCount();
    const int code = Call(command, args);
    EXPECT_EQ(plat::LiveBlockCount(), before) << command << " left a block behind";
    return code;
  }
  int Query(const std::string& name, const std::string& type) {
    return Run("TCP.DNSQuery",
               {Arg::Text(name), Arg::Text(type), Arg::Ref("response"), Arg::Ref("rType"), Arg::Ref("name"),
                Arg::Ref("ttl"), Arg::Ref("class"), Arg::Ref("type"), Arg::Ref("data"), Arg::Ref("pref")});
  }
  int MailHosts(const std::string& name) {
    return Run("TCP.MailExchangeHosts", {Arg::Text(name), Arg::Ref("hosts"), Arg::Ref("mxPref"), Arg::Ref("mxName")});
  }
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (int i = 1; i <= host_.RowCount("response"); ++i)
      rows.push_back({static_cast<int>(host_.Cell("response", i, "rType").number),
                      host_.CellText("response", i, "name"), host_.Cell("response", i, "ttl").number,
                      host_.CellText("response", i, "class"), host_.CellText("response", i, "type"),
                      host_.CellText("response", i, "data"), host_.Cell("response", i, "pref").number});
    return rows;
  }
  // "pref host" per row of the host list.
  std::vector<std::string> MailRows() {
    std::vector<std::string> rows;
    for (int i = 1; i <= host_.RowCount("hosts"); ++i)
      rows.push_back(std::to_string(static_cast<int>(host_.Cell("hosts", i, "mxPref").number)) + " " +
                     host_.CellText("hosts", i, "mxName"));
    return rows;
  }

  size_t descriptors_ = 0;
};

class DnsCommandsWithDnsmasq : public dnstest::WithDnsPeer<DnsCommandTest, testsupport::DnsmasqServer> {
 protected:
  bool StartPeer() override { return peer_.Start(testsupport::SockTestZone(peer_.address())); }
};

TEST_P(DnsCommandsWithDnsmasq, ARecordRowsAfterTheQuestionRow) {
  DnsSettings settings(peer_.address(), 2000);
  ASSERT_EQ(Query("www.sock.test", "a"), 0) << peer_.Log();
  std::vector<Row> rows = Rows();
  ASSERT_GE(rows.size(), 2u);
  // The question: the type text as passed.
  dnstest::ExpectRow(rows[0], {1, "www.sock.test", 0, "IN", "a", "", 0}, "question");
  // The TTL counts down in dnsmasq's cache: any positive one, the rest whole.
  EXPECT_GT(rows[1].ttl, 0);
  rows[1].ttl = 0;
  // The pref: the address, first byte most significant.
  dnstest::ExpectRow(rows[1], {2, "www.sock.test", 0, "IN", "A", "192.0.2.1", 3221225985.0}, "answer");
  EXPECT_EQ(host_.Text("type"), "A") << "the columns hold the last row's values";
}

TEST_P(DnsCommandsWithDnsmasq, AnswersMatchDig) {
  DnsSettings settings(peer_.address(), 2000);
  const dnstest::DigCase cases[] = {
      {"sock.test", "NS", "NS", "NS"},
      {"alias.sock.test", "cn", "CNAME", "CNAME"},
      {"1.2.0.192.in-addr.arpa", "PTR", "PTR", "PTR"},
      {"sock.test", "MX", "MX", "MX"},
  };
  for (const dnstest::DigCase& c : cases) {
    ASSERT_EQ(Query(c.name, c.typeText), 0) << c.name;
    std::vector<std::string> ours;
    for (const Row& row : Rows()) {
      if (row.rType != 2 || row.type != c.rowType) continue;
      ours.push_back(row.type == std::string("MX") ? dnstest::DigMailExchange(static_cast<int64_t>(row.pref), row.data)
                                                   : row.data);
    }
    dnstest::ExpectAsDigShows(ours, peer_.address(), c.name, c.digType);
  }
}

TEST_P(DnsCommandsWithDnsmasq, MailExchangePreferenceAbove32767IsNegative) {
  DnsSettings settings(peer_.address(), 2000);
  ASSERT_EQ(Query("sock.test", "mx"), 0);
  bool found = false;
  for (const Row& row : Rows())
    if (row.data == "mail2.sock.test") {
      found = true;
      EXPECT_EQ(row.pref, -25536);
    }
  EXPECT_TRUE(found);

  ASSERT_EQ(MailHosts("sock.test"), 0);
  std::vector<std::string> ours = MailRows();
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"-25536 mail2.sock.test", "10 mail1.sock.test", "20 mail3.sock.test"}));
}

TEST_P(DnsCommandsWithDnsmasq, TextRecordKeepsItsLengthByte) {
  DnsSettings settings(peer_.address(), 2000);
  ASSERT_EQ(Query("sock.test", "TXTX"), 0);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].type, "TXTX");
  EXPECT_EQ(rows[1].type, "TXT");
  EXPECT_EQ(rows[1].data, "\x0bhello world");
}

TEST_P(DnsCommandsWithDnsmasq, AnswerWithoutRecords) {
  DnsSettings settings(peer_.address(), 2000);
  ASSERT_EQ(Query("nothing.sock.test", "A"), 0);
  for (const Row& row : Rows()) EXPECT_NE(row.rType, 2);  // the question, perhaps an authority SOA
  host_.AddRow("hosts", {host::Value::Number(1), host::Value::Text(U"stale")});
  ASSERT_EQ(MailHosts("www.sock.test"), 0);
  EXPECT_EQ(host_.RowCount("hosts"), 0);
}

class DnsCommandsWithResponder : public dnstest::WithDnsPeer<DnsCommandTest, testsupport::ScriptedResponder> {
 protected:
  bool StartPeer() override { return peer_.Start(); }
};

// The responder echoes the query it got in hex as a TXT record.
TEST_P(DnsCommandsWithResponder, QueryForAbCIs22Bytes) {
  DnsSettings settings(peer_.address(), 2000);
  ASSERT_EQ(Query("ab.c", "MX"), 0);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string hex = rows[1].data.substr(1);
  ASSERT_EQ(hex.size(), 44u) << hex;
  // The ID the client chose, then RD, one question, ab.c, MX, IN.
  EXPECT_EQ(hex.substr(4),
            "01000001000000000000"
            "0261620163"
            "00"
            "000f"
            "0001");
}

TEST_P(DnsCommandsWithResponder, QueryTypeTable) {
  DnsSettings settings(peer_.address(), 2000);
  for (const dnstest::QueryTypeCase& c : dnstest::kQueryTypeCases) {
    host_.SetText("type", "old");
    host_.ClearList("response");
    host_.AddRow("response", {});
    const int code = Query("wire.t", c.text);
    if (c.code < 0) {
      EXPECT_EQ(code, 3) << c.text;
      EXPECT_EQ(host_.Text("type"), "old") << "a refused type sets no column";
      EXPECT_EQ(host_.RowCount("response"), 1) << "a refused type leaves the list";
      continue;
    }
    ASSERT_EQ(code, 0) << c.text;
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 2u) << c.text;
    EXPECT_EQ(rows[0].type, c.text);
    const std::string hex = rows[1].data.substr(1);
    char qtype[9];
    std::snprintf(qtype, sizeof qtype, "%04x", static_cast<unsigned>(c.code));
    EXPECT_EQ(hex.substr(hex.size() - 8), std::string(qtype) + "0001") << c.text;
  }
}

// The rows of whole answers, after the question row: every column.
TEST_P(DnsCommandsWithResponder, AnswersGiveTheirRecordsAsRows) {
  DnsSettings settings(peer_.address(), 2000);
  for (const dnstest::ScriptedAnswer& c : dnstest::ScriptedAnswers()) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(Query(c.name, c.type), 0);
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), c.rows.size() + 1);
    dnstest::ExpectRow(rows[0], {1, c.name, 0, "IN", c.type, "", 0}, "question");
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const resolve::DnsRow& r = c.rows[i];
      dnstest::ExpectRow(
          rows[i + 1],
          {r.rType, r.name, static_cast<double>(r.ttl), r.className, r.type, r.data, static_cast<double>(r.pref)},
          "row " + std::to_string(i + 2));
    }
  }
}

TEST_P(DnsCommandsWithResponder, PointerLoopGivesACutName) {
  DnsSettings settings(peer_.address(), 2000);
  ASSERT_EQ(Query("loop.t", "CNAME"), 0);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name.substr(0, 4), "x.x.");
  EXPECT_LE(rows[1].name.size(), 255u);
  EXPECT_EQ(rows[1].type, "CNAME");
  EXPECT_EQ(rows[1].data, "");
}

TEST_P(DnsCommandsWithResponder, NoAnswerIs9WithTheListEmpty) {
  DnsSettings settings(peer_.address(), 300);
  host_.AddRow("response", {});
  EXPECT_EQ(Query("silent.t", "Mx"), 9);
  EXPECT_EQ(host_.RowCount("response"), 0);
  EXPECT_EQ(host_.Text("type"), "Mx") << "the type column is set before the exchange";
  host_.AddRow("hosts", {host::Value::Number(1), host::Value::Text(U"stale")});
  EXPECT_EQ(MailHosts("silent.t"), 9);
  EXPECT_EQ(host_.RowCount("hosts"), 0);
}

TEST_P(DnsCommandsWithResponder, MissingParametersAndUnusableNames) {
  DnsSettings settings(peer_.address(), 300);
  host_.AddRow("response", {});
  EXPECT_EQ(
      Run("TCP.DNSQuery", {Arg::Text("wire.t"), Arg::Text("A"), Arg::Ref("response"), Arg::Ref("rType"),
                           Arg::Ref("name"), Arg::Ref("ttl"), Arg::Ref("class"), Arg::Ref("type"), Arg::Ref("data")}),
      3);
  EXPECT_EQ(Query("", "A"), 3);
  EXPECT_EQ(host_.RowCount("response"), 1) << "nothing was emptied";
  // Names no query can carry: an empty label, a label over 63 bytes.
  EXPECT_EQ(Query("wire..t", "A"), 3);
  EXPECT_EQ(Query(std::string(64, 'x') + ".t", "A"), 3);
  EXPECT_EQ(Run("TCP.MailExchangeHosts", {Arg::Text("wire.t"), Arg::Ref("hosts"), Arg::Ref("mxPref")}), 3);
  EXPECT_EQ(MailHosts(""), 3);
}

TEST_P(DnsCommandsWithResponder, NameServerThatCannotBeUsedIs6) {
  // Not dotted to the parser, so looked up as a name: the broadcast
  // address, to which the send is refused.
  DnsSettings settings("255.255.255.255", 300);
  // A failed send gives 6 at once, distinct from the 9 of a server that stays silent.
  EXPECT_EQ(Query("wire.t", "A"), 6);
  EXPECT_EQ(MailHosts("wire.t"), 6);
}

// The TEST_P cases of a fixture run only when it is instantiated, so a new fixture here needs a
// line of its own.
INSTANTIATE_BOTH_BUILDS(DnsCommandsWithDnsmasq);
INSTANTIATE_BOTH_BUILDS(DnsCommandsWithResponder);

}  // namespace
