// The six session settings commands through our host, in both builds.
#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "tests/transfer/data_fixture.h"

namespace {

using datatest::DataTest;
using host::Arg;
using host::Value;

class SettingsCommands : public DataTest {
 protected:
  void TearDown() override {
    plat::faults::ResetFaults();
    DataTest::TearDown();
  }
  // A handler list with `rows` rows of pattern and procedure name.
  void HandlerList(int rows) {
    if (!host_.HasVariable("patt")) {
      host_.DefineText("patt");
      host_.DefineText("proc");
      host_.DefineNumber("cid");
      host_.DefineText("dataIn");
      host_.DefineBinary("binIn");
      host_.DefineList("handlers", {"patt", "proc"});
    }
    host_.ClearList("handlers");
    for (int row = 1; row <= rows; ++row)
      host_.AddRow("handlers",
                   {Value::Latin1("GET /" + std::to_string(row)), Value::Latin1("Answer" + std::to_string(row))});
  }
  int SetHandlers(std::vector<Arg> extra = {}, const char* dataField = "dataIn") {
    std::vector<Arg> args = {Arg::Ref("s"),     Arg::Ref("handlers"), Arg::Text("patt"),
                             Arg::Text("proc"), Arg::Text("cid"),     Arg::Text(dataField)};
    for (const Arg& arg : extra) args.push_back(arg);
    return Call("TCP.SetServerHandlers", args);
  }
};

TEST_P(SettingsCommands, ServerModesSetTheFlagsAndClearTheOnesNotGiven) {
  ASSERT_EQ(NewSession("s"), 0);
  EXPECT_EQ(Call("TCP.SetServerModes", {Arg::Ref("s"), Arg::Num(1)}), 3);
  EXPECT_EQ(Call("TCP.SetServerModes", {Arg::Num(0), Arg::Num(1), Arg::Num(1)}), 8);
  EXPECT_EQ(Call("TCP.SetServerModes",
                 {Arg::Ref("s"), Arg::Num(1), Arg::Num(7), Arg::Num(1), Arg::Num(1), Arg::Num(1), Arg::Num(1)}),
            0);
  blockview::Settings v = View("s");
  EXPECT_EQ(v.autoRead, 1);
  EXPECT_EQ(v.autoClose, 1);
  EXPECT_EQ(v.dontConvert + v.keepLinefeeds + v.dontConvertFL + v.keepLFFirstLine, 4);
  EXPECT_EQ(Call("TCP.SetServerModes", {Arg::Ref("s"), Arg::Num(1), Arg::Num(0)}), 0);
  v = View("s");
  EXPECT_EQ(v.autoRead, 1);
  EXPECT_EQ(v.autoClose, 0);
  EXPECT_EQ(v.dontConvert + v.keepLinefeeds + v.dontConvertFL + v.keepLFFirstLine, 0);
}

TEST_P(SettingsCommands, ServerHandlersFillTheTable) {
  ASSERT_EQ(NewSession("s"), 0);
  HandlerList(2);
  EXPECT_EQ(SetHandlers({Arg::Text("|")}), 0);
  blockview::Settings v = View("s");
  ASSERT_EQ(v.handlers.size(), 2u);
  EXPECT_EQ(v.handlers[1].pattern, "GET /2");
  EXPECT_EQ(v.handlers[1].procedure, "Answer2");
  EXPECT_NE(v.handlers[0].connIdRef, 0);
  EXPECT_EQ(v.handlers[0].dataInRef, v.handlers[1].dataInRef);
  EXPECT_EQ(v.delimAlias, '|');
  EXPECT_EQ(v.dataIsBinary, 0);
  EXPECT_TRUE(v.rowsBeyondAreZero);
  // Two characters fall back to '&'; no parameter 7 keeps the alias.
  EXPECT_EQ(SetHandlers({Arg::Text("||")}), 0);
  EXPECT_EQ(View("s").delimAlias, '&');
  EXPECT_EQ(SetHandlers({Arg::Text("#")}), 0);
  HandlerList(1);
  EXPECT_EQ(SetHandlers({}, "binIn"), 0);
  v = View("s");
  EXPECT_EQ(v.delimAlias, '#');
  EXPECT_EQ(v.dataIsBinary, 1);
  EXPECT_EQ(v.handlers.size(), 1u);
  EXPECT_TRUE(v.rowsBeyondAreZero) << "a shorter list clears the rows after it";
}

TEST_P(SettingsCommands, ServerHandlersRefusals) {
  ASSERT_EQ(NewSession("s"), 0);
  HandlerList(3);
  ASSERT_EQ(SetHandlers(), 0);
  EXPECT_EQ(Call("TCP.SetServerHandlers",
                 {Arg::Ref("s"), Arg::Ref("handlers"), Arg::Text("patt"), Arg::Text("proc"), Arg::Text("cid")}),
            3);
  EXPECT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref("s"), Arg::Ref("handlers"), Arg::Text("patt"), Arg::Text("nope"),
                                           Arg::Text("cid"), Arg::Text("dataIn")}),
            3);
  HandlerList(51);
  EXPECT_EQ(SetHandlers({Arg::Text("!")}), 3);
  blockview::Settings v = View("s");
  EXPECT_EQ(v.handlers.size(), 3u) << "the table stays as it was";
  EXPECT_EQ(v.delimAlias, '!') << "the alias is already stored";
  HandlerList(0);
  EXPECT_EQ(SetHandlers(), 3);
  EXPECT_EQ(Call("TCP.SetServerHandlers", {Arg::Num(0), Arg::Ref("handlers"), Arg::Text("patt"), Arg::Text("proc"),
                                           Arg::Text("cid"), Arg::Text("dataIn")}),
            8);
}

TEST_P(SettingsCommands, ListFormatColumnsAndDelimiters) {
  ASSERT_EQ(NewSession("s"), 0);
  testsupport::DefineTextList(host_, "data", {"name", "value"});
  testsupport::DefineFormatList(host_);
  testsupport::FillFormatList(host_, {{"name", ","}, {"value", "12"}, {"unknown", ""}});
  std::vector<Arg> args = testsupport::ListFormatArgs("s", "data");
  EXPECT_EQ(Call("TCP.SetListFormat", args), 0);
  blockview::Settings v = View("s");
  EXPECT_NE(v.dataListRef, 0);
  ASSERT_EQ(v.columns.size(), 3u);
  EXPECT_NE(v.columns[0].columnRef, 0);
  EXPECT_EQ(v.columns[0].delimiter, ',');
  EXPECT_EQ(v.columns[1].delimiter, 0) << "a width gives the zero byte";
  EXPECT_EQ(v.columns[1].width, 12);
  EXPECT_EQ(v.columns[2].columnRef, 0) << "an unknown name stores 0";
  EXPECT_EQ(Call("TCP.SetListFormat", {Arg::Ref("s"), Arg::Text("data"), Arg::Ref("format"), Arg::Text("fld")}), 3);
  EXPECT_EQ(Call("TCP.SetListFormat", testsupport::ListFormatArgs("s", "nope")), 3);
  host_.ClearList("format");
  EXPECT_EQ(Call("TCP.SetListFormat", args), 3);
  EXPECT_NE(View("s").dataListRef, 0) << "the data list stays stored";
  blockview::Of(unicode()).SetNetService(Block(), Slot("s"), true);
  EXPECT_EQ(Call("TCP.SetListFormat", args), 15);
  EXPECT_EQ(Call("TCP.SetParsedArgsList", {Arg::Ref("s"), Arg::Text("data")}), 15);
  blockview::Of(unicode()).SetNetService(Block(), Slot("s"), false);
}

TEST_P(SettingsCommands, ParsedArgsListNeedsTwoColumns) {
  ASSERT_EQ(NewSession("s"), 0);
  host_.DefineText("argName");
  host_.DefineText("argValue");
  host_.DefineList("args", {"argName", "argValue"});
  host_.DefineList("oneColumn", {"argName"});
  EXPECT_EQ(Call("TCP.SetParsedArgsList", {Arg::Ref("s"), Arg::Text("args"), Arg::Num(1)}), 0);
  blockview::Settings v = View("s");
  EXPECT_NE(v.argsListRef, 0);
  EXPECT_NE(v.argsNameColumnRef, 0);
  EXPECT_NE(v.argsValueColumnRef, v.argsNameColumnRef);
  EXPECT_EQ(v.decodeArgs, 1);
  EXPECT_EQ(Call("TCP.SetParsedArgsList", {Arg::Ref("s"), Arg::Text("oneColumn")}), 3);
  v = View("s");
  EXPECT_NE(v.argsListRef, 0);
  EXPECT_EQ(v.argsNameColumnRef, 0);
  EXPECT_EQ(v.decodeArgs, 0);
  EXPECT_EQ(Call("TCP.SetParsedArgsList", {Arg::Ref("s"), Arg::Text("")}), 3);
  EXPECT_EQ(Call("TCP.SetParsedArgsList", {Arg::Ref("s")}), 3);
  plat::faults::FailNthAllocation(1);
  EXPECT_EQ(Call("TCP.SetParsedArgsList", {Arg::Ref("s"), Arg::Text("args")}), 2);
  plat::faults::ResetFaults();
}

TEST_P(SettingsCommands, SendTimeAndChunkSizeAreClamped) {
  ASSERT_EQ(NewSession("s"), 0);
  struct Row {
    const char* command;
    double given;
    int32_t stored;
  };
  const Row rows[] = {{"TCP.SetSendTime", 0, 30},       {"TCP.SetSendTime", 500, 120},   {"TCP.SetSendTime", -5, 0},
                      {"TCP.SetSendTime", 45, 45},      {"TCP.SetChunkSize", 100, 256},  {"TCP.SetChunkSize", 0, 8192},
                      {"TCP.SetChunkSize", 9000, 8192}, {"TCP.SetChunkSize", 1000, 1000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + std::to_string(row.given));
    EXPECT_EQ(Call(row.command, {Arg::Ref("s"), Arg::Num(row.given)}), 0);
    const blockview::Settings v = View("s");
    EXPECT_EQ(std::string(row.command) == "TCP.SetSendTime" ? v.sendTime : v.chunkSize, row.stored);
  }
  EXPECT_EQ(Call("TCP.SetSendTime", {Arg::Ref("s")}), 3);
  EXPECT_EQ(Call("TCP.SetChunkSize", {Arg::Num(0), Arg::Num(1)}), 8);
}

// A socket option that cannot be set is shown with logging on, and the
// command still stores the size.
TEST_P(SettingsCommands, AChunkSizeOptionThatFailsIsShownOnly) {
  ASSERT_EQ(NewSession("s"), 0);
  LoggingOn();
  plat::faults::FailNthSocketCall(1, 10038);
  EXPECT_EQ(Call("TCP.SetChunkSize", {Arg::Ref("s"), Arg::Num(512)}), 0);
  plat::faults::ResetFaults();
  EXPECT_EQ(View("s").chunkSize, 512);
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Setsockopt failed! The descriptor is not a socket."});
}

INSTANTIATE_BOTH_BUILDS(SettingsCommands);

}  // namespace
