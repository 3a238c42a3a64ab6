// The message format on its own: the query bytes, names, and the rows of
// hand-built responses, including the broken ones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "resolve/dns_message.h"
#include "resolve/query_types.h"
#include "tests/resolve/dns_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Labels(std::initializer_list<std::string> parts, bool end = true) {
  Bytes bytes;
  for (const std::string& part : parts) {
    bytes.push_back(static_cast<uint8_t>(part.size()));
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  if (end) bytes.push_back(0);
  return bytes;
}

Bytes Pointer(uint16_t offset) { return {static_cast<uint8_t>(0xC0 | offset >> 8), static_cast<uint8_t>(offset)}; }

Bytes Header(uint16_t an, uint16_t ns = 0, uint16_t ar = 0) {
  return {0x12,
          0x34,
          0x81,
          0x80,
          0,
          1,
          static_cast<uint8_t>(an >> 8),
          static_cast<uint8_t>(an),
          static_cast<uint8_t>(ns >> 8),
          static_cast<uint8_t>(ns),
          static_cast<uint8_t>(ar >> 8),
          static_cast<uint8_t>(ar)};
}

// The question "ex.t" type A, class IN, right after the header (offset 12).
Bytes Question() { return Concat({Labels({"ex", "t"}), {0, 1, 0, 1}}); }

Bytes Record(const Bytes& owner, uint16_t type, uint16_t recordClass, uint32_t ttl, const Bytes& data,
             int rdlength = -1) {
  uint16_t length = static_cast<uint16_t>(rdlength < 0 ? data.size() : static_cast<size_t>(rdlength));
  Bytes fixed = {static_cast<uint8_t>(type >> 8),        static_cast<uint8_t>(type),
                 static_cast<uint8_t>(recordClass >> 8), static_cast<uint8_t>(recordClass),
                 static_cast<uint8_t>(ttl >> 24),        static_cast<uint8_t>(ttl >> 16),
                 static_cast<uint8_t>(ttl >> 8),         static_cast<uint8_t>(ttl),
                 static_cast<uint8_t>(length >> 8),      static_cast<uint8_t>(length)};
  return Concat({owner, fixed, data});
}

std::vector<resolve::DnsRow> Rows(const Bytes& message) {
  return resolve::ParseRecords(message.data(), message.size(), resolve::QuestionRow("ex.t", "A"));
}

TEST(DnsQuery, NameAbCOfTypeMxIsTwentyTwoBytes) {
  Bytes query = resolve::BuildQuery(0xBEEF, "ab.c", resolve::kTypeMx);
  const Bytes expected = {0xBE, 0xEF, 0x01, 0x00, 0, 1,   0, 0,    0,    0,    0,
                          0,    2,    'a',  'b',  1, 'c', 0, 0x00, 0x0F, 0x00, 0x01};
  EXPECT_EQ(query, expected);
  EXPECT_EQ(query.size(), 22u);
}

TEST(DnsQuery, EncodeNameAcceptsAndRefuses) {
  struct Case {
    std::string name;
    Bytes encoded;  // empty: refused
  } cases[] = {
      {"ab.c", {2, 'a', 'b', 1, 'c', 0}},
      {"ab.c.", {2, 'a', 'b', 1, 'c', 0}},         // one final dot names the same name
      {"MiXed", {5, 'M', 'i', 'X', 'e', 'd', 0}},  // case kept as typed
      {".", {0}},
      {"", {}},
      {"a..b", {}},
      {".a", {}},
      {"a.b..", {}},
      {std::string(63, 'x'), Concat({Labels({std::string(63, 'x')})})},
      {std::string(64, 'x'), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve::EncodeName(c.name), c.encoded) << "name: " << c.name;
  // 255 bytes of encoded name is the most: four 63-byte labels take 4 * 64 + 1.
  std::string label(63, 'y');
  EXPECT_TRUE(resolve::EncodeName(label + "." + label + "." + label + "." + std::string(61, 'y')).size() == 255);
  EXPECT_TRUE(resolve::EncodeName(label + "." + label + "." + label + "." + label).empty());
}

TEST(DnsQueryType, TableMatchesBeginningsWithoutCase) {
  for (const dnstest::QueryTypeCase& c : dnstest::kQueryTypeCases) {
    std::optional<uint16_t> code = resolve::ParseQueryType(c.text);
    if (c.code < 0) {
      EXPECT_FALSE(code.has_value()) << c.text;
    } else {
      ASSERT_TRUE(code.has_value()) << c.text;
      EXPECT_EQ(*code, c.code) << c.text;
    }
  }
}

TEST(DnsName, DecodeFollowsPointersInsideTheMessageOnly) {
  // 12: "ex.t"; 18: "www" + pointer to 12; 24: pointer past the end;
  // 26: pointer to itself; 28: "a" + pointer to 28; 32: a label running past the end.
  Bytes message = Concat({Header(0),
                          Labels({"ex", "t"}),
                          Labels({"www"}, false),
                          Pointer(12),
                          Pointer(500),
                          Pointer(26),
                          Labels({"a"}, false),
                          Pointer(28),
                          {9, 'z'}});
  EXPECT_EQ(resolve::DecodeName(message.data(), message.size(), 12), "ex.t");
  EXPECT_EQ(resolve::DecodeName(message.data(), message.size(), 18), "www.ex.t");
  EXPECT_EQ(resolve::DecodeName(message.data(), message.size(), 24), "");
  EXPECT_EQ(resolve::DecodeName(message.data(), message.size(), 26), "");
  EXPECT_EQ(resolve::DecodeName(message.data(), message.size(), 32), "");
  EXPECT_EQ(resolve::DecodeName(message.data(), message.size(), message.size()), "");
  // The looping name: its label once per pointer followed, then cut.
  std::string looped = resolve::DecodeName(message.data(), message.size(), 28);
  std::string expected = "a";
  for (int i = 0; i < resolve::kMaxNamePointers; ++i) expected += ".a";
  EXPECT_EQ(looped, expected);
}

TEST(DnsName, DecodeEndsAtANulInsideALabel) {
  Bytes message = Concat({Header(0), Labels({"ab", std::string("c\0d", 3), "e"})});
  EXPECT_EQ(resolve::DecodeName(message.data(), message.size(), 12), "ab.c");
  Bytes leading = Concat({Header(0), Labels({"ab", std::string("\0d", 2)})});
  EXPECT_EQ(resolve::DecodeName(leading.data(), leading.size(), 12), "ab");  // no final dot
}

TEST(DnsName, DecodeCutsAt255CharactersAlsoWhenANulEndsIt) {
  // 252 characters, then a label whose NUL ends the name past the cut.
  Bytes name;
  for (uint8_t length : {62, 62, 62, 63}) {
    name.push_back(length);
    name.insert(name.end(), length, 'n');
  }
  name.push_back(4);
  name.insert(name.end(), {'x', 'y', 'z', 0});
  name.push_back(0);
  Bytes message = Concat({Header(0), name});
  EXPECT_EQ(resolve::DecodeName(message.data(), message.size(), 12).size(), resolve::kMaxNameText);
}

TEST(DnsName, DecodeCutsAt255Characters) {
  // 40 labels of 10 bytes: 439 characters joined.
  Bytes name;
  for (int i = 0; i < 40; ++i) {
    name.push_back(10);
    name.insert(name.end(), 10, 'q');
  }
  name.push_back(0);
  Bytes message = Concat({Header(0), name});
  std::string text = resolve::DecodeName(message.data(), message.size(), 12);
  EXPECT_EQ(text.size(), resolve::kMaxNameText);
  EXPECT_EQ(text.substr(0, 11), "qqqqqqqqqq.");
}

TEST(DnsResponse, ARecordGivesDottedDataAndBigEndianPref) {
  Bytes message = Concat({Header(1), Question(), Record(Pointer(12), 1, 1, 300, {192, 0, 2, 1})});
  std::vector<resolve::DnsRow> rows = Rows(message);
  ASSERT_EQ(rows.size(), 1u);
  dnstest::ExpectRow(rows[0], {2, "ex.t", 300, "IN", "A", "192.0.2.1", 3221225985});
}

TEST(DnsResponse, ColumnsATypeDoesNotSetKeepThePreviousRow) {
  Bytes message = Concat({Header(3), Question(), Record(Pointer(12), 1, 1, 1, {192, 0, 2, 1}),
                          Record(Pointer(12), 12, 1, 1, Concat({Labels({"p"}, false), Pointer(12)})),
                          Record(Pointer(12), 16, 1, 1, {3, 'a', 'b', 'c'})});
  std::vector<resolve::DnsRow> rows = Rows(message);
  ASSERT_EQ(rows.size(), 3u);
  // The A row's pref, shown again.
  dnstest::ExpectRow(rows[1], {2, "ex.t", 1, "IN", "PTR", "p.ex.t", 3221225985}, "PTR");
  // The first string's length byte included.
  dnstest::ExpectRow(rows[2],
                     {2, "ex.t", 1, "IN", "TXT",
                      "\x03"
                      "abc",
                      3221225985},
                     "TXT");
}

TEST(DnsResponse, SectionsTypesClassesAndSignedFields) {
  Bytes mx = Concat({{0x9C, 0x40}, Labels({"mx"}, false), Pointer(12)});  // preference 40000
  Bytes message =
      Concat({Header(2, 2, 2), Question(), Record(Pointer(12), 15, 1, 0xFFFFFFFF, mx),
              Record(Pointer(12), 99, 2, 5, {'a', 'b', 0, 'c'}), Record(Pointer(12), 2, 3, 5, Labels({"ns", "t"})),
              Record(Pointer(12), 1, 4, 5, {1, 2}),  // A too short: data and pref kept
              Record(Pointer(12), 11, 254, 5, {10, 1, 2, 3, 6}), Record(Pointer(12), 13, 1, 5, {3, 'c', 'p', 'u'})});
  std::vector<resolve::DnsRow> rows = Rows(message);
  ASSERT_EQ(rows.size(), 6u);
  // A column a type does not set keeps the previous row's value.
  const resolve::DnsRow expected[] = {
      {2, "ex.t", -1, "IN", "MX", "mx.ex.t", -25536},
      {2, "ex.t", 5, "CS", "99", "ab", -25536},
      {3, "ex.t", 5, "CH", "NS", "ns.t", 0},
      {3, "ex.t", 5, "HS", "A", "ns.t", 0},
      {4, "ex.t", 5, "xx", "WKS", "10.1.2.3", 0},
      {4, "ex.t", 5, "IN", "HINFO",
       "\x03"
       "cpu",
       0},
  };
  for (size_t i = 0; i < rows.size(); ++i) dnstest::ExpectRow(rows[i], expected[i], "row " + std::to_string(i));
}

TEST(DnsResponse, OwnerOfLabelsThenPointerIsSkippedRight) {
  Bytes owner = Concat({Labels({"www"}, false), Pointer(12)});
  Bytes message = Concat({Header(2), Question(), Record(owner, 1, 1, 60, {192, 0, 2, 7}),
                          Record(owner, 15, 1, 61, Concat({{0, 10}, Labels({"mail"}, false), Pointer(12)}))});
  std::vector<resolve::DnsRow> rows = Rows(message);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "www.ex.t");
  EXPECT_EQ(rows[0].data, "192.0.2.7");
  EXPECT_EQ(rows[1].name, "www.ex.t");
  EXPECT_EQ(rows[1].ttl, 61);
  EXPECT_EQ(rows[1].data, "mail.ex.t");
  EXPECT_EQ(rows[1].pref, 10);
  std::vector<resolve::MailExchange> hosts = resolve::ParseMailExchanges(message.data(), message.size());
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].preference, 10);
  EXPECT_EQ(hosts[0].host, "mail.ex.t");
}

TEST(DnsResponse, BrokenMessagesEndTheParsingWithTheRowsRead) {
  Bytes good = Record(Pointer(12), 1, 1, 1, {192, 0, 2, 1});
  Bytes full = Concat({Header(2), Question(), good, good});
  Bytes header = Header(5);
  struct Case {
    const char* label;
    Bytes message;
    size_t rows;
  } cases[] = {
      {"empty", {}, 0},
      {"eleven bytes", Bytes(header.begin(), header.begin() + 11), 0},
      {"header only", Header(5), 0},
      {"question cut", Concat({Header(1), Labels({"ex", "t"})}), 0},
      {"no records counted", Concat({Header(0), Question(), good}), 0},
      {"rdata past the end", Concat({Header(2), Question(), good, Record(Pointer(12), 1, 1, 1, {1, 2}, 4)}), 1},
      {"fixed fields cut", Bytes(full.begin(), full.end() - 8), 1},
      {"owner cut", Concat({Header(2), Question(), good, {3, 'w'}}), 1},
      {"more counted than sent", Concat({Header(9, 9, 9), Question(), good}), 1},
      {"whole", full, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(c.message).size(), c.rows) << c.label;
    EXPECT_LE(resolve::ParseMailExchanges(c.message.data(), c.message.size()).size(), c.rows) << c.label;
  }
}

TEST(DnsResponse, MailExchangesOnlyFromTheAnswerSection) {
  Bytes mx1 = Record(Pointer(12), 15, 1, 1, Concat({{0x9C, 0x40}, Labels({"b"}, false), Pointer(12)}));
  Bytes mx2 = Record(Pointer(12), 15, 1, 1, Concat({{0, 5}, Labels({"a"}, false), Pointer(12)}));
  Bytes shortMx = Record(Pointer(12), 15, 1, 1, {0, 1});
  Bytes a = Record(Pointer(12), 1, 1, 1, {192, 0, 2, 1});
  Bytes message = Concat({Header(4, 1), Question(), mx1, a, shortMx, mx2, mx1});
  std::vector<resolve::MailExchange> hosts = resolve::ParseMailExchanges(message.data(), message.size());
  ASSERT_EQ(hosts.size(), 2u);  // in message order, not sorted; the authority MX left out
  EXPECT_EQ(hosts[0].preference, -25536);
  EXPECT_EQ(hosts[0].host, "b.ex.t");
  EXPECT_EQ(hosts[1].preference, 5);
  EXPECT_EQ(hosts[1].host, "a.ex.t");
}

TEST(DnsResponse, QuestionRowCarriesTheTextsAsGiven) {
  dnstest::ExpectRow(resolve::QuestionRow("Www.Ex.T", "mxfoo"), {1, "Www.Ex.T", 0, "IN", "mxfoo", "", 0});
}

}  // namespace
