// TCP.ListToPayloadString and TCP.PayloadStringToList through our host, in
// both builds, checked against Python's plistlib both ways: what we write,
// plistlib reads; what plistlib writes, we read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/blocks.h"
#include "tests/discovery/payload_fixture.h"

namespace {

using host::Arg;
using payloadtest::Column;
using payloadtest::PayloadTest;
using payloadtest::Rows;

// The XML declaration and document type of the standard layout, then the
// root dictionary with tab indentation.
constexpr const char* kStandardHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>";

class Payloads : public PayloadTest {
 protected:
  // TCP.ListToPayloadString of the list "rows" under `key` (and the header
  // list "head" when `withHeader`) into "payload".
  int ToPayload(const std::string& key = "rows", bool withHeader = false) {
    if (!host_.HasVariable("payload")) host_.DefineText("payload", "old");
    std::vector<Arg> args = {Arg::Ref("rows"), Arg::Text(key), Arg::Ref("payload")};
    if (withHeader) args.push_back(Arg::Ref("head"));
    return Call("TCP.ListToPayloadString", args);
  }
  // TCP.PayloadStringToList of `payload` (bytes) into "rows" and, when
  // `withHeader`, "head".
  int FromPayload(const std::string& payload, const std::string& key = "rows", bool withHeader = true) {
    std::vector<Arg> args = {Arg::Text(payload), Arg::Ref("rows"), Arg::Text(key)};
    if (withHeader) args.push_back(Arg::Ref("head"));
    return Call("TCP.PayloadStringToList", args);
  }
};

// ---- host lists to a payload ------------------------------------------------

struct WriteCase {
  const char* label;
  std::vector<Column> columns;
  Rows rows;
  Rows header;  // the list "head" (key, value); none when empty
  bool withHeader;
  std::string peer;  // what plistlib reads
};

TEST_P(Payloads, WhatWeWritePlistlibReads) {
  const std::vector<WriteCase> cases = {
      {"two text columns, three rows",
       {{"a"}, {"b"}},
       {{"1", "one"}, {"2", "two"}, {"3", "three"}},
       {},
       false,
       R"({rows=[["1","one"],["2","two"],["3","three"]]})"},
      {"no rows", {{"a"}, {"b"}}, {}, {}, false, "{rows=[]}"},
      {"a text with the characters XML escapes",
       {{"a"}},
       {{"<a href=\"x\">&amp;</a> 'q'"}},
       {},
       false,
       R"({rows=[["<a href=\"x\">&amp;</a> 'q'"]]})"},
      {"a non-ASCII cell is left out and the later cells move forward",
       {{"a"}, {"b"}, {"c"}},
       {{"x", "caf\xC3\xA9", "z"}, {"1", "2", "3"}},
       {},
       false,
       R"({rows=[["x","z"],["1","2","3"]]})"},
      {"header rows after the rows, the first value of a key kept, key 3 for an empty key",
       {{"a"}},
       {{"cell"}},
       {{"Content-Type", "text/xml"}, {"dup", "first"}, {"", "third"}, {"dup", "second"}},
       true,
       R"({Content-Type="text/xml";dup="first";key 3="third";rows=[["cell"]]})"},
      {"a header row under the rows' key keeps its value: no rows",
       {{"a"}},
       {{"cell"}},
       {{"rows", "mine"}},
       true,
       R"({rows="mine"})"},
      {"a non-ASCII header key or value leaves its row out",
       {{"a"}},
       {{"cell"}},
       {{"caf\xC3\xA9", "v"}, {"k", "\xE2\x82\xAC"}, {"ok", "yes"}},
       true,
       R"({ok="yes";rows=[["cell"]]})"},
      {"an empty header list", {{"a"}}, {{"cell"}}, {}, true, R"({rows=[["cell"]]})"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    DefineList("rows", c.columns);
    AddRows("rows", c.rows);
    DefineTextList("head", {"hk", "hv"});
    AddRows("head", c.header);
    host_.DefineText("payload", "old");
    ASSERT_EQ(ToPayload("rows", c.withHeader), 0);
    const std::string payload = PayloadBytes("payload");
    EXPECT_EQ(payload.substr(0, std::string(kStandardHead).size()), kStandardHead) << payload;
    EXPECT_EQ(PeerReads(payload), c.peer) << payload;
    host_.RemoveVariable("payload");
  }
}

TEST_P(Payloads, ACharacterBeyondLatin1IsNotASCIIEither) {
  if (!unicode()) GTEST_SKIP() << "the 8-bit host holds one byte a character";
  DefineTextList("rows", {"a", "b", "c", "d"});
  // U+0141 narrows to 'A' and U+2041 to 'A' as well: neither may pass as it.
  AddRows("rows", {{"\xC5\x81", "\xE2\x81\x81", "\xE2\x82\xAC", "ok"}});
  ASSERT_EQ(ToPayload(), 0);
  EXPECT_EQ(PeerReads(PayloadBytes("payload")), R"({rows=[["ok"]]})");
}

TEST_P(Payloads, ABinaryColumnTravelsAsDataByteForByte) {
  DefineList("rows", {{"bin", true}, {"name"}});
  host::Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  host_.AddRow("rows", {host::Value::Binary(all), host::Value::Utf8("every byte")});
  host_.AddRow("rows", {host::Value::Binary({}), host::Value::Utf8("none")});
  ASSERT_EQ(ToPayload(), 0);
  const std::string payload = PayloadBytes("payload");
  EXPECT_EQ(PeerReads(payload), "{rows=[[<" + Hex(all) + ">,\"every byte\"],[<>,\"none\"]]}");

  DefineList("rows", {{"bin", true}, {"name"}});
  ASSERT_EQ(FromPayload(payload, "rows", false), 0);
  EXPECT_EQ(Content("rows"), (Rows{{Hex(all), "every byte"}, {"", "none"}}));
}

TEST_P(Payloads, RowsAndHeaderComeBackAsTheyWent) {
  DefineTextList("rows", {"a", "b"});
  AddRows("rows", {{"1", "one"}, {"2", ""}, {"", "three"}});
  DefineTextList("head", {"hk", "hv"});
  AddRows("head", {{"Content-Type", "text/xml"}, {"", "second"}, {"Empty", ""}});
  ASSERT_EQ(ToPayload("rows", true), 0);
  const std::string payload = PayloadBytes("payload");

  DefineTextList("rows", {"a", "b"});
  DefineTextList("head", {"hk", "hv"});
  ASSERT_EQ(FromPayload(payload), 0);
  EXPECT_EQ(Content("rows"), (Rows{{"1", "one"}, {"2", ""}, {"", "three"}}));
  EXPECT_EQ(Content("head"), (Rows{{"Content-Type", "text/xml"}, {"key 2", "second"}, {"Empty", ""}}));
}

// What plistlib wrote, read into lists and written again, reads the same.
TEST_P(Payloads, APlistlibPayloadGoesBackToPlistlibTheSame) {
  const std::string spec =
      R"({"Content-Type": "text/xml", "key 2": "second", "rows": [["a", {"$data": "00ff"}], ["", {"$data": ""}]]})";
  DefineList("rows", {{"name"}, {"bin", true}});
  DefineTextList("head", {"hk", "hv"});
  ASSERT_EQ(FromPayload(PeerWrites(spec)), 0);
  ASSERT_EQ(ToPayload("rows", true), 0);
  EXPECT_EQ(PeerReads(PayloadBytes("payload")),
            R"({Content-Type="text/xml";key 2="second";rows=[["a",<00ff>],["",<>]]})");
}

// ---- a payload to host lists -----------------------------------------------

struct ReadCase {
  const char* label;
  std::string spec;  // JSON for plistlib; empty: `raw` is the payload
  Rows rows;         // the row list after the call
  Rows header;       // the header list after the call
  std::string raw = {};
};

const Rows kOldRows = {{"old", "old"}};
const Rows kOldHeader = {{"oldKey", "oldValue"}};

std::vector<ReadCase> ReadCases() {
  return {
      {"two text columns", R"({"rows": [["a", "b"], ["c", "d"]]})", {{"a", "b"}, {"c", "d"}}, {}},
      {"the header in the root's order", R"({"Z": "1", "rows": [], "A": "2"})", {}, {{"Z", "1"}, {"A", "2"}}},
      {"no entry under the key: the rows stay, the header gets every entry",
       R"({"A": "1", "B": "2"})",
       kOldRows,
       {{"A", "1"}, {"B", "2"}}},
      {"an empty dictionary", "{}", kOldRows, {}},
      {"values that are not strings",
       R"({"rows": [[1, true], [1.5, {"$date": "2020-01-02T03:04:05"}], [[1], {"k": "v"}]]})",
       {{"Not a string", "Not a string"}, {"Not a string", "Not a string"}, {"Not a string", "Not a string"}},
       {}},
      {"header values that are not strings",
       R"({"A": 5, "rows": [], "B": [], "C": "c"})",
       {},
       {{"A", "Not a string"}, {"B", "Not a string"}, {"C", "c"}}},
      {"a row that is not an array has empty cells",
       R"({"rows": ["x", 7, ["c", "d"]]})",
       {{"", ""}, {"", ""}, {"c", "d"}},
       {}},
      {"a short row leaves the cells beyond it empty", R"({"rows": [["a"], []]})", {{"a", ""}, {"", ""}}, {}},
      {"a long row fills the list's columns", R"({"rows": [["a", "b", "c"]]})", {{"a", "b"}}, {}},
      {"a non-ASCII string gives an empty cell", R"({"rows": [["caf\u00e9", "b"]]})", {{"", "b"}}, {}},
      {"data in a text column", R"({"rows": [[{"$data": "414243"}, "b"]]})", {{"ABC", "b"}}, {}},
      {"a non-ASCII header key or value is not written",
       R"({"caf\u00e9": "1", "k": "\u20ac", "rows": []})",
       {},
       {{"", "1"}, {"k", ""}}},
      {"rows that are not an array leave the list as it was", R"({"rows": "text", "A": "1"})", kOldRows, {{"A", "1"}}},
      {"a root that is not a dictionary changes nothing", R"([["a", "b"]])", kOldRows, kOldHeader},
      {"a text that is not a property list changes nothing", "", kOldRows, kOldHeader, "not a property list"},
      {"an unfinished property list changes nothing", "", kOldRows, kOldHeader, "<plist><dict><key>rows</key>"},
      {"an empty text changes nothing", "", kOldRows, kOldHeader, " "},
  };
}

TEST_P(Payloads, WhatPlistlibWritesWeRead) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.label);
    const std::string payload = c.spec.empty() ? c.raw : PeerWrites(c.spec);
    DefineTextList("rows", {"a", "b"});
    AddRows("rows", kOldRows);
    DefineTextList("head", {"hk", "hv"});
    AddRows("head", kOldHeader);
    EXPECT_EQ(FromPayload(payload), 0);
    EXPECT_EQ(Content("rows"), c.rows);
    EXPECT_EQ(Content("head"), c.header);
  }
}

// The root's entries count with the rows' entry: up to 123 give the header
// rows, more give none.
TEST_P(Payloads, AHeaderOfAtMost123Entries) {
  struct LimitCase {
    int headerEntries;
    bool withRows;
    size_t headerRows;
  };
  for (const LimitCase& c :
       {LimitCase{122, true, 122}, LimitCase{123, true, 0}, LimitCase{123, false, 123}, LimitCase{124, false, 0}}) {
    SCOPED_TRACE(std::to_string(c.headerEntries) + (c.withRows ? " and the rows" : ""));
    std::string spec = c.withRows ? R"({"rows": [["a", "b"]])" : "{";
    Rows expected;
    for (int i = 1; i <= c.headerEntries; ++i) {
      const std::string key = "k" + std::to_string(i);
      spec += std::string(i == 1 && !c.withRows ? "" : ", ") + "\"" + key + "\": \"v" + std::to_string(i) + "\"";
      expected.push_back({key, "v" + std::to_string(i)});
    }
    spec += "}";
    DefineTextList("rows", {"a", "b"});
    DefineTextList("head", {"hk", "hv"});
    AddRows("head", kOldHeader);
    ASSERT_EQ(FromPayload(PeerWrites(spec)), 0);
    EXPECT_EQ(Content("head"), c.headerRows ? expected : Rows{});
    EXPECT_EQ(Content("rows"), c.withRows ? (Rows{{"a", "b"}}) : Rows{});
  }
}

// Texts on both sides of the buffers' limits, each limit counting the
// terminating zero: a cell in the 32010-byte work buffer, a header value in
// the rest of it after the key's 256 bytes, a string in a 32010-byte buffer
// (up to 32000 characters).
TEST_P(Payloads, TextsAroundTheBufferLimitsComeBackWhole) {
  std::vector<size_t> lengths = {31753, 31754, 31755, 32000, 32001, 32009, 32010, 32011, 100000};
  Rows rows, header;
  for (size_t length : lengths) {
    const std::string text = std::string(length - 1, 'x') + "y";
    rows.push_back({text, std::to_string(length)});
    header.push_back({"h" + std::to_string(length), text});
  }
  DefineTextList("rows", {"a", "b"});
  AddRows("rows", rows);
  DefineTextList("head", {"hk", "hv"});
  AddRows("head", header);
  ASSERT_EQ(ToPayload("rows", true), 0);
  const std::string payload = PayloadBytes("payload");
  DefineTextList("rows", {"a", "b"});
  DefineTextList("head", {"hk", "hv"});
  ASSERT_EQ(FromPayload(payload), 0);
  EXPECT_TRUE(Content("rows") == rows) << "the row cells changed";
  EXPECT_TRUE(Content("head") == header) << "the header values changed";
}

TEST_P(Payloads, AHeaderKeyIsCutTo255Characters) {
  DefineTextList("rows", {"a"});
  DefineTextList("head", {"hk", "hv"});
  AddRows("head", {{std::string(254, 'k') + "LM", "v"}});
  ASSERT_EQ(ToPayload("rows", true), 0);
  EXPECT_EQ(PeerReads(PayloadBytes("payload")), "{" + std::string(254, 'k') + "L=\"v\";rows=[]}");
}

TEST_P(Payloads, ParametersThatCannotBeUsedGive3) {
  DefineTextList("rows", {"a"});
  AddRows("rows", {{"cell"}});
  host_.DefineText("payload", "old");
  EXPECT_EQ(Call("TCP.ListToPayloadString", {Arg::Ref("rows"), Arg::Text("rows")}), 3);
  EXPECT_EQ(Call("TCP.PayloadStringToList", {Arg::Ref("payload"), Arg::Ref("rows")}), 3);
  // A key that cannot become an ASCII string names no entry a payload can
  // hold.
  EXPECT_EQ(ToPayload("caf\xE9"), 3);
  EXPECT_EQ(host_.Text("payload"), "old");
  EXPECT_EQ(FromPayload(PeerWrites(R"({"rows": [["new"]]})"), "caf\xE9", false), 3);
  EXPECT_EQ(Content("rows"), (Rows{{"cell"}}));
}

TEST_P(Payloads, NoBlockIsLeftBehind) {
  DefineList("rows", {{"bin", true}, {"name"}});
  host_.AddRow("rows", {host::Value::Binary({1, 2, 3}), host::Value::Utf8(std::string(40000, 'n'))});
  DefineTextList("head", {"hk", "hv"});
  AddRows("head", {{"k", std::string(40000, 'v')}});
  host_.DefineText("payload");
  ASSERT_EQ(ToPayload("rows", true), 0);  // the first call makes the shared block
  const int64_t blocks = plat::LiveBlockCount();
  ASSERT_EQ(ToPayload("rows", true), 0);
  ASSERT_EQ(FromPayload(PayloadBytes("payload")), 0);
  EXPECT_EQ(plat::LiveBlockCount(), blocks);
}

INSTANTIATE_BOTH_BUILDS(Payloads);

}  // namespace
