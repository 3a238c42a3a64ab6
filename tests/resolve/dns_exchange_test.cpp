// The exchange with real peers on loopback: dnsmasq with records the test
// configures (checked against dig), and the scripted responder for what no
// real server sends. The settings file points the client at the peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/netinfo.h"
#include "platform/settings.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "resolve/dns_client.h"
#include "resolve/dns_message.h"
#include "resolve/query_types.h"
#include "tests/resolve/dns_fixture.h"
#include "tests/support/dns_peers.h"

namespace {

using testsupport::DnsSettings;

// What one exchange gave. The result starts as Failed, which is also what a type text that does
// not parse returns. The rows hold records only, without the question row that the command's list
// begins with.
struct Answer {
  resolve::ExchangeResult result = resolve::ExchangeResult::Failed;
  std::vector<uint8_t> message;
  std::vector<resolve::DnsRow> rows;
};

Answer Ask(const std::string& name, const std::string& typeText) {
  Answer answer;
  std::optional<uint16_t> type = resolve::ParseQueryType(typeText);
  if (!type) return answer;
  answer.message.resize(resolve::kResponseCapacity);
  size_t received = 0;
  answer.result = resolve::DnsExchange(name, *type, answer.message.data(), answer.message.size(), &received);
  answer.message.resize(received);
  answer.rows =
      resolve::ParseRecords(answer.message.data(), answer.message.size(), resolve::QuestionRow(name, typeText));
  return answer;
}

// Takes only rows of the answer section, so an address sent along in the additional section is not
// mistaken for an answer.
std::vector<std::string> DataOf(const std::vector<resolve::DnsRow>& rows, const std::string& type) {
  std::vector<std::string> data;
  for (const resolve::DnsRow& row : rows)
    if (row.type == type && row.rType == 2) data.push_back(row.data);
  return data;
}

// Descriptors of this process: an exchange that leaves a socket behind
// shows as one more after it.
class DescriptorsKept : public testing::Test {
 protected:
  void SetUp() override { descriptors_ = testsupport::OpenDescriptors(); }
  void TearDown() override { EXPECT_EQ(testsupport::OpenDescriptors(), descriptors_); }

  size_t descriptors_ = 0;
};

class DnsmasqExchange : public dnstest::WithDnsPeer<DescriptorsKept, testsupport::DnsmasqServer> {
 protected:
  bool StartPeer() override {
    std::vector<std::string> zone = testsupport::SockTestZone(peer_.address());
    zone.push_back("--host-record=two.sock.test,192.0.2.21");
    zone.push_back("--host-record=two.sock.test,192.0.2.22");
    return peer_.Start(zone);
  }
};

TEST_F(DnsmasqExchange, ARecordAsTheRowsShowIt) {
  DnsSettings settings(peer_.address());
  Answer answer = Ask("www.sock.test", "A");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done) << peer_.Log();
  ASSERT_GE(answer.rows.size(), 1u);
  resolve::DnsRow row = answer.rows[0];
  // The TTL counts down in dnsmasq's cache: any positive one, the rest whole.
  EXPECT_GT(row.ttl, 0);
  row.ttl = 0;
  dnstest::ExpectRow(row, {2, "www.sock.test", 0, "IN", "A", "192.0.2.1", 3221225985});
}

TEST_F(DnsmasqExchange, AnswersMatchDig) {
  DnsSettings settings(peer_.address());
  const dnstest::DigCase cases[] = {
      {"two.sock.test", "a", "A", "A"},
      {"sock.test", "NS", "NS", "NS"},
      {"alias.sock.test", "CNAME", "CNAME", "CNAME"},
      {"1.2.0.192.in-addr.arpa", "PTR", "PTR", "PTR"},
  };
  for (const dnstest::DigCase& c : cases) {
    Answer answer = Ask(c.name, c.typeText);
    ASSERT_EQ(answer.result, resolve::ExchangeResult::Done) << c.name;
    dnstest::ExpectAsDigShows(DataOf(answer.rows, c.rowType), peer_.address(), c.name, c.digType);
  }
}

TEST_F(DnsmasqExchange, MailExchangersWithPreferencesAsSignedNumbers) {
  DnsSettings settings(peer_.address());
  std::vector<uint8_t> message(resolve::kResponseCapacity);
  size_t received = 0;
  ASSERT_EQ(resolve::DnsExchange("sock.test", resolve::kTypeMx, message.data(), message.size(), &received),
            resolve::ExchangeResult::Done);
  std::vector<resolve::MailExchange> hosts = resolve::ParseMailExchanges(message.data(), received);
  std::vector<std::string> ours;
  for (const resolve::MailExchange& host : hosts) {
    ours.push_back(dnstest::DigMailExchange(host.preference, host.host));
    if (host.host == "mail2.sock.test") {
      EXPECT_EQ(host.preference, -25536);
    }
  }
  EXPECT_EQ(ours.size(), 3u);
  dnstest::ExpectAsDigShows(ours, peer_.address(), "sock.test", "MX");
}

TEST_F(DnsmasqExchange, TextRecordKeepsItsLengthByte) {
  DnsSettings settings(peer_.address());
  Answer answer = Ask("sock.test", "TXT");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  ASSERT_GE(answer.rows.size(), 1u);
  EXPECT_EQ(answer.rows[0].type, "TXT");
  EXPECT_EQ(answer.rows[0].data, std::string("\x0bhello world"));
  EXPECT_EQ(testsupport::Dig(peer_.address(), "sock.test", "TXT"), std::vector<std::string>{"\"hello world\""});
}

TEST_F(DnsmasqExchange, AnswerWithoutRecordsIsDone) {
  DnsSettings settings(peer_.address());
  Answer answer = Ask("nothing.sock.test", "A");
  EXPECT_EQ(answer.result, resolve::ExchangeResult::Done);
  for (const resolve::DnsRow& row : answer.rows) EXPECT_NE(row.rType, 2);  // perhaps an authority SOA
}

TEST_F(DnsmasqExchange, DefaultNameServerSettingServesWithoutDhcpValue) {
  DnsSettings settings("", 0, "DefaultNameServer=" + peer_.address() + "\n");
  EXPECT_EQ(resolve::FindNameServer(), peer_.address());
  Answer answer = Ask("www.sock.test", "A");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  EXPECT_EQ(DataOf(answer.rows, "A"), std::vector<std::string>{"192.0.2.1"});
}

class ScriptedExchange : public dnstest::WithDnsPeer<DescriptorsKept, testsupport::ScriptedResponder> {
 protected:
  bool StartPeer() override { return peer_.Start(); }
};

// The rows of whole answers, every column; strays (from another port,
// another address, with another ID, without the response bit, for another
// question, too short) are not taken, the real answer after them is.
TEST_F(ScriptedExchange, AnswersGiveTheirRecordsAsRows) {
  DnsSettings settings(peer_.address(), 3000);
  for (const dnstest::ScriptedAnswer& c : dnstest::ScriptedAnswers()) {
    SCOPED_TRACE(c.label);
    Answer answer = Ask(c.name, c.type);
    ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
    ASSERT_EQ(answer.rows.size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i)
      dnstest::ExpectRow(answer.rows[i], c.rows[i], "row " + std::to_string(i));
  }
}

TEST_F(ScriptedExchange, QueryOnTheWireIsHeaderQuestionAndNothingElse) {
  DnsSettings settings(peer_.address(), 3000);
  Answer answer = Ask("wire.ab.c", "mx");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  ASSERT_EQ(answer.rows.size(), 1u);
  const std::string& hex = answer.rows[0].data;
  ASSERT_GE(hex.size(), 1u);
  // The query with the ID the client chose (the answer carries it back).
  std::vector<uint8_t> expected = resolve::BuildQuery(static_cast<uint16_t>(answer.message[0] << 8 | answer.message[1]),
                                                      "wire.ab.c", resolve::kTypeMx);
  ASSERT_EQ(expected.size(), 27u);  // 12 + 11 + 4
  std::string expectedHex;
  for (uint8_t byte : expected) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    expectedHex += pair;
  }
  EXPECT_EQ(hex.substr(1), expectedHex);
}

TEST_F(ScriptedExchange, IdsDifferFromQueryToQuery) {
  DnsSettings settings(peer_.address(), 3000);
  std::vector<uint16_t> ids;
  for (int i = 0; i < 8; ++i) {
    Answer answer = Ask("wire.t", "A");
    ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
    ids.push_back(static_cast<uint16_t>(answer.message[0] << 8 | answer.message[1]));
  }
  std::sort(ids.begin(), ids.end());
  // Eight random 16-bit values all alike has odds of 2^-112.
  EXPECT_NE(ids.front(), ids.back());
}

TEST_F(ScriptedExchange, PointerLoopsGiveCutNames) {
  DnsSettings settings(peer_.address(), 3000);
  Answer answer = Ask("loop.t", "CNAME");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  ASSERT_EQ(answer.rows.size(), 1u);
  EXPECT_EQ(answer.rows[0].name.substr(0, 4), "x.x.");
  EXPECT_LE(answer.rows[0].name.size(), resolve::kMaxNameText);
  EXPECT_EQ(answer.rows[0].data, "");
}

TEST_F(ScriptedExchange, NoAnswerTimesOut) {
  DnsSettings settings(peer_.address(), 300);
  EXPECT_EQ(Ask("silent.t", "A").result, resolve::ExchangeResult::TimedOut);
}

TEST_F(ScriptedExchange, StraysDoNotRestartTheDeadline) {
  // The strays keep coming for 30 s; the exchange must end with its own
  // deadline while they still come, not after them.
  DnsSettings settings(peer_.address(), 500);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("strays.t", "A").result, resolve::ExchangeResult::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(DnsExchangeFailures, NamesAndServersThatCannotServe) {
  // Counted outside the blocks below, so that their settings are gone again when the number is
  // compared at the end. The failing paths must close their sockets as well.
  size_t descriptors = testsupport::OpenDescriptors();
  {
    DnsSettings settings("127.0.0.1");
    std::vector<uint8_t> buffer(resolve::kResponseCapacity);
    size_t received = 0;
    // An empty label cannot be encoded, nor can the 64-character one below, since a label holds at
    // most 63. Both give BadName, which tells a bad name from a server that fails.
    EXPECT_EQ(resolve::DnsExchange("a..b", 1, buffer.data(), buffer.size(), &received),
              resolve::ExchangeResult::BadName);
    EXPECT_EQ(resolve::DnsExchange(std::string(64, 'x'), 1, buffer.data(), buffer.size(), &received),
              resolve::ExchangeResult::BadName);
  }
  {
    // Not a dotted address to the parser, so looked up as a name, which
    // gives the broadcast address: the send is refused without SO_BROADCAST.
    DnsSettings settings("255.255.255.255");
    std::vector<uint8_t> buffer(resolve::kResponseCapacity);
    size_t received = 0;
    EXPECT_EQ(resolve::DnsExchange("www.sock.test", 1, buffer.data(), buffer.size(), &received),
              resolve::ExchangeResult::Failed);
  }
  EXPECT_EQ(testsupport::OpenDescriptors(), descriptors);
}

TEST(DnsNameServer, ChoiceAndTimeoutSetting) {
  {
    // Of several servers in the DHCP value the first is taken. Here they are separated by a space,
    // in the next block by a comma.
    DnsSettings settings("10.1.1.1 10.2.2.2", 1234);
    EXPECT_EQ(resolve::FindNameServer(), "10.1.1.1");
    EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), 1234u);
  }
  {
    // A timeout that is not a number falls back to the default, and the DHCP value goes before
    // DefaultNameServer even when both are present.
    DnsSettings settings("10.3.3.3,10.4.4.4", 0, "DnsTimeoutMs=soon\nDefaultNameServer=10.9.9.9\n");
    EXPECT_EQ(resolve::FindNameServer(), "10.3.3.3");
    EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), resolve::kDefaultDnsTimeoutMs);
  }
  {
    // A timeout above the limit is lowered to kMaxDnsTimeoutMs and not replaced by the default.
    DnsSettings settings("", 99999999);
    EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), resolve::kMaxDnsTimeoutMs);
    // Neither the DHCP value nor the setting: the system's first server.
    std::vector<std::string> system = plat::SystemNameServers();
    // The system's list differs between machines and may be empty, in which case loopback is the
    // last resort; the expected value is therefore worked out here.
    EXPECT_EQ(resolve::FindNameServer(), system.empty() ? "127.0.0.1" : system.front());
  }
}

// The settings are kept between queries while the store is unchanged: an
// edit in place, of the same size, is still seen by the next query, both
// right after the store was written and once it has settled.
TEST(DnsNameServer, AnEditOfTheStoreIsSeenByTheNextQuery) {
  DnsSettings settings("10.1.1.1", 1111);
  const std::string path = std::getenv(plat::kSettingsVariable);
  auto rewrite = [&](const char* server, uint32_t timeoutMs) {
    std::ofstream file(path, std::ios::trunc);
    file << "[SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\nDhcpNameServer=" << server
         << "\n[SOFTWARE\\Sockwell]\nDnsTimeoutMs=" << timeoutMs << "\n";
  };
  EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), 1111u);
  rewrite("10.2.2.2", 2222);
  EXPECT_EQ(resolve::FindNameServer(), "10.2.2.2");
  EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), 2222u);

  // Bounded (10 s): the store settles, and what is read from it is kept.
  for (int i = 0; i < 100 && !plat::ReadSettingsStamp().settled; ++i) plat::SleepMilliseconds(100);
  ASSERT_TRUE(plat::ReadSettingsStamp().settled);
  EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), 2222u);
  rewrite("10.3.3.3", 3333);
  EXPECT_EQ(resolve::FindNameServer(), "10.3.3.3");
  EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), 3333u);
}

}  // namespace
