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
#include "tests/support/dns_peers.h"

namespace {

using testsupport::DnsSettings;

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

std::vector<std::string> DataOf(const std::vector<resolve::DnsRow>& rows, const std::string& type) {
  std::vector<std::string> data;
  for (const resolve::DnsRow& row : rows)
    if (row.type == type && row.rType == 2) data.push_back(row.data);
  return data;
}

// Descriptors of this process: an exchange that leaves a socket behind
// shows as one more after it.
class DnsmasqExchange : public testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> zone = testsupport::SockTestZone(server_.address());
    zone.push_back("--host-record=two.sock.test,192.0.2.21");
    zone.push_back("--host-record=two.sock.test,192.0.2.22");
    ASSERT_TRUE(server_.Start(zone)) << server_.Log();
    descriptors_ = testsupport::OpenDescriptors();
  }
  void TearDown() override {
    EXPECT_EQ(testsupport::OpenDescriptors(), descriptors_);
    server_.Stop();
  }

  testsupport::DnsmasqServer server_;
  size_t descriptors_ = 0;
};

TEST_F(DnsmasqExchange, ARecordAsTheRowsShowIt) {
  DnsSettings settings(server_.address());
  Answer answer = Ask("www.sock.test", "A");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done) << server_.Log();
  ASSERT_GE(answer.rows.size(), 1u);
  EXPECT_EQ(answer.rows[0].rType, 2);
  EXPECT_EQ(answer.rows[0].name, "www.sock.test");
  EXPECT_EQ(answer.rows[0].type, "A");
  EXPECT_EQ(answer.rows[0].className, "IN");
  EXPECT_EQ(answer.rows[0].data, "192.0.2.1");
  EXPECT_EQ(answer.rows[0].pref, 3221225985);
  EXPECT_GT(answer.rows[0].ttl, 0);
}

TEST_F(DnsmasqExchange, AnswersMatchDig) {
  DnsSettings settings(server_.address());
  struct Case {
    const char* name;
    const char* typeText;  // ours
    const char* digType;
    const char* rowType;
  } cases[] = {
      {"two.sock.test", "a", "A", "A"},
      {"sock.test", "NS", "NS", "NS"},
      {"alias.sock.test", "CNAME", "CNAME", "CNAME"},
      {"1.2.0.192.in-addr.arpa", "PTR", "PTR", "PTR"},
  };
  for (const Case& c : cases) {
    Answer answer = Ask(c.name, c.typeText);
    ASSERT_EQ(answer.result, resolve::ExchangeResult::Done) << c.name;
    std::vector<std::string> ours = DataOf(answer.rows, c.rowType);
    std::vector<std::string> dig = testsupport::Dig(server_.address(), c.name, c.digType);
    std::sort(ours.begin(), ours.end());
    std::sort(dig.begin(), dig.end());
    EXPECT_FALSE(ours.empty()) << c.name;
    EXPECT_EQ(ours, dig) << c.name;
  }
}

TEST_F(DnsmasqExchange, MailExchangersWithPreferencesAsSignedNumbers) {
  DnsSettings settings(server_.address());
  std::vector<uint8_t> message(resolve::kResponseCapacity);
  size_t received = 0;
  ASSERT_EQ(resolve::DnsExchange("sock.test", resolve::kTypeMx, message.data(), message.size(), &received),
            resolve::ExchangeResult::Done);
  std::vector<resolve::MailExchange> hosts = resolve::ParseMailExchanges(message.data(), received);
  std::vector<std::string> ours;
  for (const resolve::MailExchange& host : hosts) {
    // Back to the unsigned preference dig prints.
    ours.push_back(std::to_string(static_cast<uint16_t>(host.preference)) + " " + host.host);
    if (host.host == "mail2.sock.test") {
      EXPECT_EQ(host.preference, -25536);
    }
  }
  std::vector<std::string> dig = testsupport::Dig(server_.address(), "sock.test", "MX");
  std::sort(ours.begin(), ours.end());
  std::sort(dig.begin(), dig.end());
  EXPECT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours, dig);
}

TEST_F(DnsmasqExchange, TextRecordKeepsItsLengthByte) {
  DnsSettings settings(server_.address());
  Answer answer = Ask("sock.test", "TXT");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  ASSERT_GE(answer.rows.size(), 1u);
  EXPECT_EQ(answer.rows[0].type, "TXT");
  EXPECT_EQ(answer.rows[0].data, std::string("\x0bhello world"));
  EXPECT_EQ(testsupport::Dig(server_.address(), "sock.test", "TXT"), std::vector<std::string>{"\"hello world\""});
}

TEST_F(DnsmasqExchange, AnswerWithoutRecordsIsDone) {
  DnsSettings settings(server_.address());
  Answer answer = Ask("nothing.sock.test", "A");
  EXPECT_EQ(answer.result, resolve::ExchangeResult::Done);
  for (const resolve::DnsRow& row : answer.rows) EXPECT_NE(row.rType, 2);  // perhaps an authority SOA
}

TEST_F(DnsmasqExchange, DefaultNameServerSettingServesWithoutDhcpValue) {
  DnsSettings settings("", 0, "DefaultNameServer=" + server_.address() + "\n");
  EXPECT_EQ(resolve::FindNameServer(), server_.address());
  Answer answer = Ask("www.sock.test", "A");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  EXPECT_EQ(DataOf(answer.rows, "A"), std::vector<std::string>{"192.0.2.1"});
}

class ScriptedExchange : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(responder_.Start()) << responder_.Log();
    descriptors_ = testsupport::OpenDescriptors();
  }
  void TearDown() override {
    EXPECT_EQ(testsupport::OpenDescriptors(), descriptors_);
    responder_.Stop();
  }
  testsupport::ScriptedResponder responder_;
  size_t descriptors_ = 0;
};

TEST_F(ScriptedExchange, StraysAreDroppedAndTheRealAnswerTaken) {
  DnsSettings settings(responder_.address(), 3000);
  // Each name's peer first sends something that must not be taken (from
  // another port, another address, with another ID, without the response
  // bit, for another question, too short), then the answer 192.0.2.9.
  for (const char* name : {"wrongport.t", "wrongaddr.t", "wrongid.t", "noqr.t", "wrongq.t", "tiny.t"}) {
    Answer answer = Ask(name, "A");
    ASSERT_EQ(answer.result, resolve::ExchangeResult::Done) << name;
    EXPECT_EQ(DataOf(answer.rows, "A"), std::vector<std::string>{"192.0.2.9"}) << name;
  }
}

TEST_F(ScriptedExchange, QueryOnTheWireIsHeaderQuestionAndNothingElse) {
  DnsSettings settings(responder_.address(), 3000);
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
  DnsSettings settings(responder_.address(), 3000);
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

TEST_F(ScriptedExchange, OwnerOfLabelThenPointer) {
  DnsSettings settings(responder_.address(), 3000);
  Answer answer = Ask("labelptr.t", "A");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  ASSERT_EQ(answer.rows.size(), 2u);
  EXPECT_EQ(answer.rows[0].name, "www.labelptr.t");
  EXPECT_EQ(answer.rows[0].data, "192.0.2.7");
  EXPECT_EQ(answer.rows[0].ttl, 300);
  EXPECT_EQ(answer.rows[1].name, "www.labelptr.t");
  EXPECT_EQ(answer.rows[1].type, "PTR");
  EXPECT_EQ(answer.rows[1].data, "host.labelptr.t");
  EXPECT_EQ(answer.rows[1].pref, answer.rows[0].pref);
}

TEST_F(ScriptedExchange, PointerLoopsGiveCutNames) {
  DnsSettings settings(responder_.address(), 3000);
  Answer answer = Ask("loop.t", "CNAME");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  ASSERT_EQ(answer.rows.size(), 1u);
  EXPECT_EQ(answer.rows[0].name.substr(0, 4), "x.x.");
  EXPECT_LE(answer.rows[0].name.size(), resolve::kMaxNameText);
  EXPECT_EQ(answer.rows[0].data, "");
}

TEST_F(ScriptedExchange, RecordCutShortEndsTheRows) {
  DnsSettings settings(responder_.address(), 3000);
  Answer answer = Ask("cut.t", "A");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  ASSERT_EQ(answer.rows.size(), 1u);
  EXPECT_EQ(answer.rows[0].data, "192.0.2.8");
}

TEST_F(ScriptedExchange, MixedSectionsTypesAndClasses) {
  DnsSettings settings(responder_.address(), 3000);
  Answer answer = Ask("mixed.t", "TXT");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  ASSERT_EQ(answer.rows.size(), 5u);
  struct Expected {
    int rType;
    const char* type;
    const char* className;
    int32_t ttl;
    std::string data;
    int64_t pref;
  } expected[] = {
      {2, "99", "IN", 7, "abc", 0},
      {2, "TXT", "CH", -1, "\x05hello", 0},
      {3, "MX", "xx", 1, "mx.mixed.t", -25536},
      {3, "A", "IN", 1, "mx.mixed.t", -25536},
      {4, "HINFO", "HS", 1,
       "\x03"
       "cpu\x02os",
       -25536},
  };
  for (size_t i = 0; i < answer.rows.size(); ++i) {
    EXPECT_EQ(answer.rows[i].rType, expected[i].rType) << i;
    EXPECT_EQ(answer.rows[i].type, expected[i].type) << i;
    EXPECT_EQ(answer.rows[i].className, expected[i].className) << i;
    EXPECT_EQ(answer.rows[i].ttl, expected[i].ttl) << i;
    EXPECT_EQ(answer.rows[i].data, expected[i].data) << i;
    EXPECT_EQ(answer.rows[i].pref, expected[i].pref) << i;
    EXPECT_EQ(answer.rows[i].name, "mixed.t") << i;
  }
}

TEST_F(ScriptedExchange, ErrorAnswerIsListedLikeAnyOther) {
  DnsSettings settings(responder_.address(), 3000);
  Answer answer = Ask("error.t", "A");
  ASSERT_EQ(answer.result, resolve::ExchangeResult::Done);
  ASSERT_EQ(answer.rows.size(), 1u);
  EXPECT_EQ(answer.rows[0].rType, 3);
  EXPECT_EQ(answer.rows[0].type, "SOA");
  EXPECT_EQ(answer.rows[0].data, "ns.t");
}

TEST_F(ScriptedExchange, NoAnswerTimesOut) {
  DnsSettings settings(responder_.address(), 300);
  EXPECT_EQ(Ask("silent.t", "A").result, resolve::ExchangeResult::TimedOut);
}

TEST_F(ScriptedExchange, StraysDoNotRestartTheDeadline) {
  // The strays keep coming for 30 s; the exchange must end with its own
  // deadline while they still come, not after them.
  DnsSettings settings(responder_.address(), 500);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask("strays.t", "A").result, resolve::ExchangeResult::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(DnsExchangeFailures, NamesAndServersThatCannotServe) {
  size_t descriptors = testsupport::OpenDescriptors();
  {
    DnsSettings settings("127.0.0.1");
    std::vector<uint8_t> buffer(resolve::kResponseCapacity);
    size_t received = 0;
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
    DnsSettings settings("10.1.1.1 10.2.2.2", 1234);
    EXPECT_EQ(resolve::FindNameServer(), "10.1.1.1");
    EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), 1234u);
  }
  {
    DnsSettings settings("10.3.3.3,10.4.4.4", 0, "DnsTimeoutMs=soon\nDefaultNameServer=10.9.9.9\n");
    EXPECT_EQ(resolve::FindNameServer(), "10.3.3.3");
    EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), resolve::kDefaultDnsTimeoutMs);
  }
  {
    DnsSettings settings("", 99999999);
    EXPECT_EQ(resolve::DnsReceiveTimeoutMs(), resolve::kMaxDnsTimeoutMs);
    // Neither the DHCP value nor the setting: the system's first server.
    std::vector<std::string> system = plat::SystemNameServers();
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
