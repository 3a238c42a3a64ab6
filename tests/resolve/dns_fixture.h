// What the name-service tests share: a DNS peer up for the length of each
// test around the fixture that uses it, the whole-row check of a result row
// (the parser's resolve::DnsRow and a test's copy of a result list's row
// have the same seven columns), and the rows the scripted responder's
// answers give, for the exchange and the commands alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "resolve/dns_message.h"
#include "tests/support/dns_peers.h"

namespace dnstest {

// `Base` with a peer of type `Peer` (testsupport::DnsmasqServer or
// ScriptedResponder): started before Base's set-up, stopped after its
// tear-down, so that Base's counts of what a test left open see no socket of
// the peer's coming or going.
template <typename Base, typename Peer>
class WithDnsPeer : public Base {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartPeer()) << peer_.Log();
    Base::SetUp();
  }
  void TearDown() override {
    Base::TearDown();
    peer_.Stop();
  }
  // The peer's start, with its records where it takes any.
  virtual bool StartPeer() = 0;

  Peer peer_;
};

// Every column of `row` against `expected`.
template <typename Row>
void ExpectRow(const Row& row, const Row& expected, const std::string& label = "") {
  EXPECT_EQ(row.rType, expected.rType) << label;
  EXPECT_EQ(row.name, expected.name) << label;
  EXPECT_EQ(row.ttl, expected.ttl) << label;
  EXPECT_EQ(row.className, expected.className) << label;
  EXPECT_EQ(row.type, expected.type) << label;
  EXPECT_EQ(row.data, expected.data) << label;
  EXPECT_EQ(row.pref, expected.pref) << label;
}

// Type texts and the query type each gives (-1: refused): the table matches
// beginnings without case.
struct QueryTypeCase {
  const char* text;
  int code;
};
inline constexpr QueryTypeCase kQueryTypeCases[] = {
    {"A", 1},   {"a", 1},   {"AAAA", 1}, {"ANY", 1},    {"NS", 2},   {"ns", 2},     {"CNAME", 5},
    {"cn", 5},  {"SOA", 6}, {"WKS", 11}, {"PTR", 12},   {"ptr", 12}, {"HINFO", 13}, {"MINFO", 14},
    {"MX", 15}, {"mx", 15}, {"Mx", 15},  {"MXfoo", 15}, {"TXT", 16}, {"txt", 16},   {"SRV", -1},
    {"", -1},   {"C", -1},  {"N", -1},   {"SO", -1},    {"M", -1},   {"HINF", -1},
};

// An MX as dig prints it: the preference unsigned, then the host.
inline std::string DigMailExchange(int64_t preference, const std::string& host) {
  return std::to_string(static_cast<uint16_t>(preference)) + " " + host;
}

// A question to ask both ours and dig: our type text, dig's, and the type
// of the answer rows to compare.
struct DigCase {
  const char* name;
  const char* typeText;
  const char* digType;
  const char* rowType;
};

// `ours` (the data of one type's answer rows) against what dig shows `server`
// answers to the same question, in any order; some are expected.
inline void ExpectAsDigShows(std::vector<std::string> ours, const std::string& server, const std::string& name,
                             const std::string& digType) {
  std::vector<std::string> dig = testsupport::Dig(server, name, digType);
  std::sort(ours.begin(), ours.end());
  std::sort(dig.begin(), dig.end());
  EXPECT_FALSE(ours.empty()) << name;
  EXPECT_EQ(ours, dig) << name;
}

// A query to the scripted responder (tests/support/dns_responder.py) and
// the rows its answer gives after the question row.
struct ScriptedAnswer {
  const char* label;
  const char* name;
  const char* type;
  std::vector<resolve::DnsRow> rows;
};

inline std::vector<ScriptedAnswer> ScriptedAnswers() {
  // Each stray's peer first sends something that must not be taken, then
  // this answer.
  auto real = [](const char* name) { return resolve::DnsRow{2, name, 300, "IN", "A", "192.0.2.9", 3221225993}; };
  return {
      {"owners of a label and a pointer; a PTR row repeats the pref of the A row",
       "labelptr.t",
       "A",
       {{2, "www.labelptr.t", 300, "IN", "A", "192.0.2.7", 3221225991},
        {2, "www.labelptr.t", 60, "IN", "PTR", "host.labelptr.t", 3221225991}}},
      {"sections, classes and signed numbers; a column a type does not set keeps the last row's value",
       "mixed.t",
       "TXT",
       {{2, "mixed.t", 7, "IN", "99", "abc", 0},
        {2, "mixed.t", -1, "CH", "TXT", "\x05hello", 0},
        {3, "mixed.t", 1, "xx", "MX", "mx.mixed.t", -25536},
        {3, "mixed.t", 1, "IN", "A", "mx.mixed.t", -25536},
        {4, "mixed.t", 1, "HS", "HINFO",
         "\x03"
         "cpu\x02os",
         -25536}}},
      {"a record cut short ends the rows", "cut.t", "A", {{2, "cut.t", 300, "IN", "A", "192.0.2.8", 3221225992}}},
      {"an error answer is listed like any other", "error.t", "A", {{3, "error.t", 900, "IN", "SOA", "ns.t", 0}}},
      {"a stray from another port", "wrongport.t", "A", {real("wrongport.t")}},
      {"a stray from another address", "wrongaddr.t", "A", {real("wrongaddr.t")}},
      {"a stray with another ID", "wrongid.t", "A", {real("wrongid.t")}},
      {"a stray without the response bit", "noqr.t", "A", {real("noqr.t")}},
      {"a stray for another question", "wrongq.t", "A", {real("wrongq.t")}},
      {"a stray too short", "tiny.t", "A", {real("tiny.t")}},
  };
}

}  // namespace dnstest
