// The checks that run before every command, and the help and flag requests.
#include <gtest/gtest.h>

#include "tests/support/library_fixture.h"

namespace {

using host::Arg;

class Dispatch : public testsupport::LibraryTest {};

const char* const kNeedHandler[] = {"TCP.NewSession",     "TCP.OpenClient", "TCP.OpenServer",       "TCP.Close",
                                    "TCP.DisposeSession", "TCP.Status",     "TCP.ScheduleProcedure"};

TEST_P(Dispatch, SessionCommandsNeedTheEventHandler) {
  LoadCommands();
  for (const char* command : kNeedHandler) EXPECT_EQ(Call(command), 7) << command;
  host_.DefineText("version");
  EXPECT_EQ(Call("TCP.Version", {Arg::Ref("version")}), 0) << "a command that needs no handler runs";
  host_.DefineText("data", "abc");
  EXPECT_EQ(Call("TCP.Base64Encode", {Arg::Ref("data")}), 0);
  EXPECT_EQ(host_.Text("data"), "YWJj");

  LoadHandler();
  for (const char* command : kNeedHandler) EXPECT_NE(Call(command), 7) << command;
}

TEST_P(Dispatch, NumbersOutsideTheTableLeaveTheReturnValue) {
  LoadBoth();
  for (int number : {0, 59, -1, 1000}) {
    host::CallResult result = host_.CallNumber(number, {}, 42);
    EXPECT_FALSE(result.returnSet) << number;
    EXPECT_EQ(result.returnValue, 42) << number;
  }
}

TEST_P(Dispatch, DiscoveryCommandsReportItUnavailable) {
  LoadBoth();
  for (const char* command :
       {"TCP.PayloadStringToList", "TCP.ListToPayloadString", "TCP.NetServiceRequest", "TCP.GetNetServices"})
    EXPECT_EQ(Call(command), 20) << command;
  host_.DefineNumber("session");
  auto newSession = [&](double netService) {
    return Call("TCP.NewSession", {Arg::Ref("session"), Arg::Text("err"), Arg::Text("errText"), Arg::Num(0),
                                   Arg::Num(0), Arg::Num(netService)});
  };
  EXPECT_EQ(newSession(1), 20);
  EXPECT_NE(newSession(0), 20);
}

TEST_P(Dispatch, HelpTextsOfTheCommandTable) {
  LoadCommands();
  struct Case {
    const char* command;
    int16_t selector;
    std::optional<std::u32string> answer;
  } cases[] = {
      {"AboutSockwell", 5, U"Parms: (verboseFlg [,WSVersion [,SockwellVersion  [,loggingState] ] ])"},
      {"TCP.ReadLine", 5, U"Parms: (connID, recvDataFld [,xlateFlag])"},
      {"TCP.Version", 6, U"Return Code :"},
      {"TCP.Version", 7, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(host_.Help(c.command, c.selector), c.answer) << c.command << " " << c.selector;
}

TEST_P(Dispatch, FlagRequestSetsTheFlag) {
  LoadCommands();
  EXPECT_EQ(host_.Flag("TCP.Version"), 1);
}

TEST_P(Dispatch, CommandTableNamesAll58Commands) {
  LoadCommands();
  const auto& commands = host_.commands();
  ASSERT_EQ(commands.size(), 58u);
  EXPECT_EQ(commands.at(1), "AboutSockwell");
  EXPECT_EQ(commands.at(33), "TCP.NewSession");
  EXPECT_EQ(commands.at(58), "TCP.Version");
}

INSTANTIATE_BOTH_BUILDS(Dispatch);

}  // namespace
