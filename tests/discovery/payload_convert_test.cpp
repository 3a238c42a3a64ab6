// The payload conversion on its own: lists in memory, the runtime's reader
// and writer behind a table that checks the type of everything it is handed
// (as the real libraries would crash on a wrong one), and the rules that
// need neither.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "discovery/payload_rules.h"
#include "platform/blocks.h"
#include "tests/discovery/payload_harness.h"

namespace {

using namespace payloadharness;

using Texts = std::vector<std::vector<std::string>>;

Texts TextsOf(const MemoryList& list) {
  Texts texts;
  for (const auto& row : list.rows) {
    std::vector<std::string> cells;
    for (const Cell& cell : row) cells.push_back(cell.binary ? "<" + cell.value + ">" : cell.value);
    texts.push_back(cells);
  }
  return texts;
}

MemoryList ListOf(const Texts& texts, size_t columns = 2) {
  MemoryList list(columns);
  for (const auto& row : texts) {
    std::vector<Cell> cells;
    for (const std::string& text : row) cells.push_back(Cell{false, text});
    list.rows.push_back(cells);
  }
  return list;
}

std::string Plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

class PayloadConversion : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    loaded_ = LoadRuntime(DISCOVERY_RUNTIME_DIR, &why);
    if (!loaded_) reason_ = why;
  }
  void SetUp() override {
    ASSERT_TRUE(loaded_) << reason_;
    onMisuse = [](const char* what) { ADD_FAILURE() << "misuse: " << what; };
    runtime.live = 0;
    runtime.failCreation = 0;
  }
  void TearDown() override { EXPECT_EQ(runtime.live, 0) << "an object of the runtime was not released"; }

  frame::ReturnCode Parse(const std::string& xml, MemoryList& rows, MemoryList* header,
                          const std::string& key = "rows") {
    TextArea strings(fixed_, sizeof fixed_);
    return ParsePayload(runtime.strict, reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), key, rows, header,
                        strings);
  }

  static inline bool loaded_ = false;
  static inline std::string reason_;
  char fixed_[64];
};

const Texts kOld = {{"old", "old"}};

struct ParseCase {
  const char* label;
  std::string body;  // inside <plist>
  Texts rows;
  Texts header;
};

// Each of these once reached past what the property list holds: a root
// that is no dictionary, rows or a row that are no array, a row shorter
// than the list, an empty dictionary (a row count of -1), a header of
// every entry (one row more written than the list was given).
TEST_F(PayloadConversion, EverythingTakenFromAParsedListIsCheckedFirst) {
  const std::vector<ParseCase> cases = {
      {"a root that is an array", "<array><array><string>a</string></array></array>", kOld, kOld},
      {"a root that is a string", "<string>rows</string>", kOld, kOld},
      {"rows that are a string",
       "<dict><key>rows</key><string>a</string><key>A</key><string>1</string></dict>",
       kOld,
       {{"A", "1"}}},
      {"rows that are a dictionary",
       "<dict><key>rows</key><dict><key>a</key><string>b</string></dict></dict>",
       kOld,
       {}},
      {"a row that is a string, one that is a number",
       "<dict><key>rows</key><array><string>a</string><integer>1</integer>"
       "<array><string>c</string><string>d</string></array></array></dict>",
       {{"", ""}, {"", ""}, {"c", "d"}},
       {}},
      {"rows shorter than the list",
       "<dict><key>rows</key><array><array><string>a</string></array><array/></array></dict>",
       {{"a", ""}, {"", ""}},
       {}},
      {"an empty dictionary", "<dict/>", kOld, {}},
      {"no entry under the key",
       "<dict><key>A</key><string>1</string><key>B</key><string>2</string></dict>",
       kOld,
       {{"A", "1"}, {"B", "2"}}},
      {"values that are neither strings nor data",
       "<dict><key>rows</key><array><array><true/><real>1.5</real></array></array>"
       "<key>A</key><integer>2</integer><key>B</key><array/></dict>",
       {{"Not a string", "Not a string"}},
       {{"A", "Not a string"}, {"B", "Not a string"}}},
      {"data",
       "<dict><key>rows</key><array><array><data>AAEC</data><string>b</string></array></array></dict>",
       {{"<" + std::string("\x00\x01\x02", 3) + ">", "b"}},
       {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryList rows = ListOf(kOld);
    MemoryList header = ListOf(kOld);
    EXPECT_EQ(Parse(Plist(c.body), rows, &header), frame::kDone);
    EXPECT_EQ(TextsOf(rows), c.rows);
    EXPECT_EQ(TextsOf(header), c.header);
  }
}

TEST_F(PayloadConversion, TheHeaderGetsExactlyTheRowsWritten) {
  MemoryList rows = ListOf(kOld);
  MemoryList header = ListOf(kOld);
  ASSERT_EQ(
      Parse(Plist("<dict><key>A</key><string>1</string><key>rows</key><array/><key>B</key><string>2</string></dict>"),
            rows, &header),
      frame::kDone);
  EXPECT_EQ(header.rowCountsSet, (std::vector<int32_t>{2}));
  header = ListOf(kOld);
  ASSERT_EQ(Parse(Plist("<dict><key>A</key><string>1</string></dict>"), rows, &header), frame::kDone);
  EXPECT_EQ(header.rowCountsSet, (std::vector<int32_t>{1}));
  header = ListOf(kOld);
  ASSERT_EQ(Parse(Plist("<dict/>"), rows, &header), frame::kDone);
  EXPECT_EQ(header.rowCountsSet, (std::vector<int32_t>{0}));
}

TEST_F(PayloadConversion, TextsOfStringsFitTheirBufferWithTheirZero) {
  // The fixed area has 64 bytes: 63 characters and the zero fit it, 64 go
  // to the heap.
  for (size_t length : {62u, 63u, 64u, 65u, 1000u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'x');
    MemoryList rows = ListOf({}, 1);
    ASSERT_EQ(Parse(Plist("<dict><key>rows</key><array><array><string>" + text + "</string></array></array></dict>"),
                    rows, nullptr),
              frame::kDone);
    EXPECT_EQ(TextsOf(rows), (Texts{{text}}));
  }
}

TEST_F(PayloadConversion, BuildWritesWhatParseReads) {
  MemoryList rows({true, false});
  rows.rows = {{Cell{true, std::string("\x00\xFF", 2)}, Cell{false, "text"}}, {Cell{true, ""}, Cell{false, ""}}};
  MemoryList header = ListOf({{"k", "v"}, {"", "w"}});
  CfObject xml(runtime.strict);
  ASSERT_EQ(BuildPayload(runtime.strict, rows, "rows", &header, &xml), frame::kDone);
  const auto data = xml.as<CFDataRef>();
  const std::string text(reinterpret_cast<const char*>(runtime.real.CFDataGetBytePtr(data)),
                         static_cast<size_t>(runtime.real.CFDataGetLength(data)));

  MemoryList rowsBack({true, false});
  MemoryList headerBack;
  ASSERT_EQ(Parse(text, rowsBack, &headerBack), frame::kDone);
  EXPECT_EQ(TextsOf(rowsBack), (Texts{{"<" + std::string("\x00\xFF", 2) + ">", "text"}, {"<>", ""}}));
  EXPECT_EQ(TextsOf(headerBack), (Texts{{"k", "v"}, {"key 2", "w"}}));
}

TEST_F(PayloadConversion, AKeyThatIsNotASCIIIsUnusable) {
  MemoryList rows = ListOf(kOld);
  CfObject xml(runtime.strict);
  EXPECT_EQ(BuildPayload(runtime.strict, rows, "caf\xC3\xA9", nullptr, &xml), frame::kBadParameter);
  EXPECT_FALSE(xml);
  EXPECT_EQ(Parse(Plist("<dict><key>rows</key><array/></dict>"), rows, nullptr, "caf\xC3\xA9"), frame::kBadParameter);
  EXPECT_EQ(TextsOf(rows), kOld);
}

// Every object the conversion makes fails in turn: each such run gives 2
// and releases what it made. The reader failing reads as no property list.
TEST_F(PayloadConversion, EveryObjectCreationFailsInTurn) {
  auto lists = [] {
    MemoryList rows({true, false});
    rows.rows = {{Cell{true, "ab"}, Cell{false, "text"}}, {Cell{true, ""}, Cell{false, "caf\xC3\xA9"}}};
    return rows;
  };
  MemoryList header = ListOf({{"k", "v"}, {"", "w"}});
  struct Run {
    const char* label;
    std::function<frame::ReturnCode()> call;
    std::set<frame::ReturnCode> failures;
  };
  std::string payload;
  {
    MemoryList rows = lists();
    CfObject xml(runtime.strict);
    ASSERT_EQ(BuildPayload(runtime.strict, rows, "rows", &header, &xml), frame::kDone);
    const auto data = xml.as<CFDataRef>();
    payload.assign(reinterpret_cast<const char*>(runtime.real.CFDataGetBytePtr(data)),
                   static_cast<size_t>(runtime.real.CFDataGetLength(data)));
  }
  const std::vector<Run> runs = {
      {"build",
       [&] {
         MemoryList rows = lists();
         CfObject xml(runtime.strict);
         return BuildPayload(runtime.strict, rows, "rows", &header, &xml);
       },
       {frame::kNoMemory}},
      {"parse",
       [&] {
         MemoryList rows({true, false});
         MemoryList back;
         frame::ReturnCode code = Parse(payload, rows, &back);
         // A 0 comes with the whole result, or with nothing when the
         // reader could not make the list (reported as a code 3 below).
         const bool whole = rows.rows.size() == 2 && back.rows.size() == 2;
         const bool untouched = !rows.cleared && !back.cleared;
         if (code == frame::kDone && !whole && !untouched) code = frame::kBadParameter;
         return code;
       },
       {frame::kNoMemory, frame::kDone}},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.label);
    const int64_t first = runtime.creations;
    ASSERT_EQ(run.call(), frame::kDone);
    const int64_t steps = runtime.creations - first;
    ASSERT_GT(steps, 4);
    for (int64_t step = 1; step <= steps; ++step) {
      SCOPED_TRACE("creation " + std::to_string(step) + " of " + std::to_string(steps));
      runtime.failCreation = step;
      const frame::ReturnCode code = run.call();
      runtime.failCreation = 0;
      EXPECT_TRUE(run.failures.count(code)) << "code " << code;
      EXPECT_EQ(runtime.live, 0) << "an object was not released";
    }
  }
}

TEST(PayloadRules, HeaderKeyNames) {
  EXPECT_EQ(discovery::HeaderKeyName(3), "key 3");
  EXPECT_EQ(discovery::HeaderKeyName(123), "key 123");
}

TEST(PayloadRules, ATextFitsAnAreaOnlyWithItsTerminatingZero) {
  EXPECT_TRUE(discovery::FitsArea(32009, 32010));
  EXPECT_FALSE(discovery::FitsArea(32010, 32010));
  char fixed[16];
  const int64_t blocks = plat::LiveBlockCount();
  {
    discovery::TextArea area(fixed, sizeof fixed);
    EXPECT_EQ(area.For(15), fixed);
    EXPECT_EQ(area.capacity(), 16u);
    char* heap = area.For(16);
    ASSERT_NE(heap, nullptr);
    EXPECT_NE(heap, fixed);
    EXPECT_EQ(area.capacity(), 16u + discovery::kHeapSlack);
    EXPECT_EQ(area.For(16), heap) << "a text the heap block holds keeps it";
    EXPECT_EQ(area.For(3), fixed) << "a short text still goes to the fixed area";
    EXPECT_NE(area.For(100), nullptr);
    EXPECT_EQ(area.capacity(), 100u + discovery::kHeapSlack);
    EXPECT_EQ(plat::LiveBlockCount(), blocks + 1) << "one heap block at a time";
  }
  EXPECT_EQ(plat::LiveBlockCount(), blocks);
}

}  // namespace
