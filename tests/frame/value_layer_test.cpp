// The host value layer, through the probe extension and our host, in both
// builds.
#include <gtest/gtest.h>

#include "tests/support/library_fixture.h"

namespace {

using host::Arg;
using testsupport::LibraryPath;

class ValueLayer : public testsupport::LibraryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.LoadCommands(LibraryPath("SockwellProbe", build()))) << host_.error(); }
};

TEST_P(ValueLayer, ParamIntTruncatesTowardZeroAndMarksOverflow) {
  struct Case {
    double in;
    double out;
  } cases[] = {{3.9, 3},
               {-3.9, -3},
               {2147483647.0, 2147483647.0},
               {2147483648.0, -2147483648.0},
               {-2147483648.9, -2147483648.0},
               {1e300, -2147483648.0},
               {std::numeric_limits<double>::quiet_NaN(), 0},
               {-std::numeric_limits<double>::infinity(), -2147483648.0}};
  host_.DefineNumber("result");
  for (const Case& c : cases) {
    host_.Call("Probe.ParamInt", {Arg::Num(c.in), Arg::Ref("result")});
    EXPECT_EQ(host_.Number("result"), c.out) << c.in;
  }
}

TEST_P(ValueLayer, ReturnCodeKeepsTheLow16Bits) {
  struct Case {
    double code;
    int expected;
  } cases[] = {{70000, 4464}, {0, 0}, {65535, -1}, {32768, -32768}, {-1, -1}};
  for (const Case& c : cases) EXPECT_EQ(Call("Probe.ReturnCode", {Arg::Num(c.code)}), c.expected) << c.code;
}

TEST_P(ValueLayer, HostNameCountsAtMost254Characters) {
  struct Case {
    size_t length;
    int counted;
    int copied;
  } cases[] = {{0, 0, 0}, {10, 10, 10}, {254, 254, 254}, {255, 254, 255}, {300, 254, 255}};
  host_.DefineNumber("length");
  host_.DefineNumber("copied");
  for (const Case& c : cases) {
    host_.Call("Probe.HostNameLength", {Arg::Text(std::string(c.length, 'n')), Arg::Ref("length"), Arg::Ref("copied")});
    EXPECT_EQ(host_.Number("length"), c.counted) << c.length;
    EXPECT_EQ(host_.Number("copied"), c.copied) << c.length;
  }
}

TEST_P(ValueLayer, TextNarrowsAndWidensByTheLow8Bits) {
  host_.DefineText("out");
  host_.Call("Probe.Widen", {Arg::Text("41e9ff"), Arg::Ref("out")});
  EXPECT_EQ(host_.Text32("out"), (std::u32string{U'A', U'\u00e9', U'\u00ff'}));

  if (!unicode()) return;  // the 8-bit host has no characters above 255
  host_.Call("Probe.Echo", {Arg::Text(std::u32string{U'\u00e9', U'\u20ac', U'x'}), Arg::Ref("out")});
  EXPECT_EQ(host_.Text32("out"), (std::u32string{U'\u00e9', U'\u00ac', U'x'}));
}

TEST_P(ValueLayer, ParamDataGivesTextAsBytesAndBinaryUnchanged) {
  host_.DefineText("hex");
  host_.DefineNumber("binary");
  host_.DefineText("text", std::u32string{U'\u00e9', U'\u20ac'});
  host_.DefineBinary("raw", {0x00, 0xE9, 0x20, 0xAC});

  ASSERT_EQ(Call("Probe.DataBytes", {Arg::Ref("text"), Arg::Ref("hex"), Arg::Ref("binary")}), 0);
  // The Unicode build encodes characters above 0xFF as multi-byte
  // sequences; the 8-bit host keeps one byte a character.
  EXPECT_EQ(host_.Text("hex"), unicode() ? "e9e282ac" : "e9ac");
  EXPECT_EQ(host_.Number("binary"), 0);

  ASSERT_EQ(Call("Probe.DataBytes", {Arg::Ref("raw"), Arg::Ref("hex"), Arg::Ref("binary")}), 0);
  EXPECT_EQ(host_.Text("hex"), "00e920ac");
  EXPECT_EQ(host_.Number("binary"), 1);
}

TEST_P(ValueLayer, TextBlockRoundTripKeepsEveryByte) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  host_.DefineText("text", all);
  EXPECT_EQ(Call("Probe.TextBlock", {Arg::Ref("text")}), 255);
  EXPECT_EQ(host_.Text("text"), all);
}

TEST_P(ValueLayer, ListColumnsSkipUnknownNamesAndStopAt24) {
  host_.DefineNumber("count");
  host_.DefineText("names");
  host_.DefineNumber("replaced");
  for (const char* name : {"colA", "colB", "colD"}) host_.DefineText(name);
  host_.DefineText("colC");
  host_.DefineList("four", {"colA", "colB", "colC", "colD"});
  host_.RemoveVariable("colC");  // the definition still names it

  host_.Call("Probe.Columns", {Arg::Ref("four"), Arg::Ref("count"), Arg::Ref("names"), Arg::Ref("replaced")});
  EXPECT_EQ(host_.Number("count"), 3);
  EXPECT_EQ(host_.Text("names"), "colA,colB,colD");
  EXPECT_EQ(host_.Number("replaced"), 1) << "the list reference is the list's own, not the parameter slot";

  std::vector<std::string> thirty;
  for (int i = 0; i < 30; ++i) {
    thirty.push_back("c" + std::to_string(i));
    host_.DefineNumber(thirty.back());
  }
  host_.DefineList("wide", thirty);
  host_.Call("Probe.Columns", {Arg::Ref("wide"), Arg::Ref("count"), Arg::Ref("names"), Arg::Ref("replaced")});
  EXPECT_EQ(host_.Number("count"), 24);

  // Only the first 24 names are read, known or not: an unknown one among
  // them leaves 23 columns and no name from past the 24th.
  host_.RemoveVariable("c3");
  host_.Call("Probe.Columns", {Arg::Ref("wide"), Arg::Ref("count"), Arg::Ref("names"), Arg::Ref("replaced")});
  EXPECT_EQ(host_.Number("count"), 23);
  EXPECT_EQ(host_.Text("names").find("c24"), std::string::npos) << host_.Text("names");
}

TEST_P(ValueLayer, StringResourcesConvertSurrogatesByTheirRule) {
  struct Case {
    int id;
    const char* unicode;
    const char* eightBit;  // the low 8 bits of each unit
  } cases[] = {
      {200, "65,128512,66", "65,61,0,66"},
      {201, "65,2,66", "65,61,120,66"},
      {202, "65,2,66", "65,0,61,66"},
      {203, "65,66,1", "65,66,61"},
  };
  host_.DefineText("codes");
  for (const Case& c : cases) {
    host_.Call("Probe.StringCodes", {Arg::Num(c.id), Arg::Ref("codes")});
    EXPECT_EQ(host_.Text("codes"), unicode() ? c.unicode : c.eightBit) << c.id;
  }
}

TEST_P(ValueLayer, IdsNameOneRecordAndGoStaleWithTheirArray) {
  host_.DefineNumber("id");
  host_.DefineText("what");
  auto idOf = [&](int slot, int number) {
    host_.Call("Probe.RecordId", {Arg::Num(slot), Arg::Num(number), Arg::Ref("id")});
    return host_.Number("id");
  };
  auto resolve = [&](double id) {
    host_.Call("Probe.Resolve", {Arg::Num(id), Arg::Ref("what")});
    return host_.Text("what");
  };
  host_.Call("Probe.Connections", {Arg::Num(3), Arg::Num(4)});
  host_.Call("Probe.Connections", {Arg::Num(31), Arg::Num(2)});
  const double session3 = idOf(3, 0), connection3_4 = idOf(3, 4), connection31_1 = idOf(31, 1);
  EXPECT_EQ(resolve(session3), "session 3");
  EXPECT_EQ(resolve(idOf(0, 0)), "session 0");
  EXPECT_EQ(resolve(connection3_4), "connection 3.4");
  EXPECT_EQ(resolve(connection31_1), "connection 31.1");
  for (double id : {session3, connection3_4, connection31_1}) {
    EXPECT_NE(id, 0);
    EXPECT_LE(id, 4294967295.0) << "ids are 32-bit numbers";
  }

  // Replacing an array makes the ids of its records stale; the session id stays.
  host_.Call("Probe.Connections", {Arg::Num(3), Arg::Num(4)});
  EXPECT_EQ(resolve(connection3_4), "none");
  EXPECT_EQ(resolve(idOf(3, 4)), "connection 3.4");
  EXPECT_EQ(idOf(3, 0), session3);
  host_.Call("Probe.Connections", {Arg::Num(31), Arg::Num(0)});
  EXPECT_EQ(resolve(connection31_1), "none");

  // A connection id names the record and the connection it held: once that
  // connection has ended the id names nothing, also after the next
  // connection is taken into the record, which gets an id of its own.
  const double before = idOf(3, 2);
  EXPECT_EQ(resolve(before), "connection 3.2");
  host_.Call("Probe.RecordConnection", {Arg::Num(3), Arg::Num(2), Arg::Num(0)});
  EXPECT_EQ(resolve(before), "none") << "its connection ended";
  host_.Call("Probe.RecordConnection", {Arg::Num(3), Arg::Num(2), Arg::Num(1)});
  const double after = idOf(3, 2);
  EXPECT_NE(after, before);
  EXPECT_EQ(resolve(before), "none") << "the record holds the next connection";
  EXPECT_EQ(resolve(after), "connection 3.2");
  EXPECT_EQ(resolve(connection3_4), "none");
  for (int round = 0; round < 1000; ++round) {
    host_.Call("Probe.RecordConnection", {Arg::Num(3), Arg::Num(1), Arg::Num(1)});
    ASSERT_NE(idOf(3, 1), before);
    ASSERT_EQ(resolve(idOf(3, 1)), "connection 3.1");
  }
  EXPECT_EQ(resolve(after), "connection 3.2") << "other records' connections keep their ids";
  EXPECT_EQ(resolve(before), "none");

  for (double madeUp : {0.0, 1.0, 12345.0, -1.0, 4294967295.0, connection3_4 + 1000})
    EXPECT_EQ(resolve(madeUp), "none") << madeUp;
}

TEST_P(ValueLayer, ListRowsAndCellsRoundTrip) {
  host_.DefineText("name");
  host_.DefineList("rows", {"name"});
  host_.AddRow("rows", {host::Value::Latin1("stale")});
  host_.DefineText("cell");
  host_.DefineText("counts");
  host_.Call("Probe.ListOps", {Arg::Ref("rows"), Arg::Text("name"), Arg::Ref("cell"), Arg::Ref("counts")});
  EXPECT_EQ(host_.Text("cell"), "row 2 \xE9");
  EXPECT_EQ(host_.Text("counts"), "3,2");
  ASSERT_EQ(host_.RowCount("rows"), 2);
  EXPECT_EQ(host_.CellText("rows", 1, "name"), "row 1 \xE9") << "the stale row was cleared";
}

TEST_P(ValueLayer, ProceduresRunByName) {
  int runs = 0;
  host_.RegisterProcedure("Answer", [&] { ++runs; });
  host_.Call("Probe.CallProc", {Arg::Text("Answer"), Arg::Num(0)});
  host_.Call("Probe.CallProc", {Arg::Text("Answer"), Arg::Num(1)});
  EXPECT_EQ(runs, 2);
}

TEST_P(ValueLayer, FieldNamesResolveToTheirField) {
  host_.DefineNumber("target");
  EXPECT_NE(Call("Probe.FieldRef", {Arg::Text("target")}), 0);
  EXPECT_EQ(host_.Number("target"), 42);
  EXPECT_EQ(Call("Probe.FieldRef", {Arg::Text("")}), 0);
  EXPECT_EQ(Call("Probe.FieldRef", {Arg::Text("nothing by that name")}), 0);
}

TEST_P(ValueLayer, RawBytesByLengthAndCopy) {
  host_.DefineBinary("raw", {0, 1, 0xFE, 0});
  host_.DefineText("hex");
  host_.Call("Probe.RawBytes", {Arg::Ref("raw"), Arg::Ref("hex")});
  EXPECT_EQ(host_.Text("hex"), "0001fe00");
}

// Every read of a block's length word goes through its owner, which never
// counts past the block.
TEST_P(ValueLayer, LengthWordsAreClampedToTheBlock) {
  host_.DefineText("counts");
  host_.Call("Probe.LyingBlock", {Arg::Ref("counts")});
  EXPECT_EQ(host_.Text("counts"), "8,2");
}

INSTANTIATE_BOTH_BUILDS(ValueLayer);

}  // namespace
