// sockhost with the host's own test libraries, which do what the network
// commands will: post messages that the event handler turns into procedure
// calls, call procedures while a command runs, take a field's name, show
// message boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/modules.h"
#include "tests/host/sockhost/sockhost_run.h"

namespace {

using sockhosttest::kNoBlocksLeft;
using sockhosttest::Outcome;

struct LibraryCase {
  const char* label;
  const char* script;
  int status;
  const char* out;
  const char* err;
};

const LibraryCase kCases[] = {
    {"ProcedureRunByAPostedMessage",
     "vars.msgFirst, vars.msgSecond = 0, 0\n"
     "sockhost.procedure('OnMessage', function()\n"
     "  print('message', vars.msgFirst, vars.msgSecond)\n"
     "  sockhost.stop()\n"
     "end)\n"
     "print('posted', Test.Post('sockhost test message', 7, 9) ~= 0)\n",
     0, "posted\ttrue\nmessage\t7\t9\n", ""},
    {"ProcedureCalledWhileACommandRuns",
     "sockhost.procedure('$inner', function() vars.seen = 'yes' end)\n"
     "Test.CallProc('$INNER')\nprint(vars.seen)\nsockhost.stop()\n",
     0, "yes\n", ""},
    {"QuotedParameterGetsTheName",
     "vars.L = list({'name'}, {{'grüße'}})\n"
     "print(Test.CellText(vars.L, 1, ref('name'), ref('out')), vars.out)\nsockhost.stop()\n",
     0, "5\tgrüße\n", ""},
    {"ListFilledByTheLibrary",
     "vars.number = 0\nvars.L = list{'text', 'number'}\n"
     "print(Test.FillList(vars.L, 2))\n"
     "for i, row in vars.L:rows() do print(i, row.text, row.number) end\nsockhost.stop()\n",
     0, "2\n1\trow 1\t10\n2\trow 2\t20\n", ""},
    {"MessageBoxToStandardError", "Test.MessageBox('hello ü', 'Caption')\nsockhost.stop()\n", 0, "",
     "[message box] Caption: hello ü\n"},
    {"ErrorInAProcedureWhileACommandRuns",
     "sockhost.procedure('$bad', function() error('inner failure') end)\n"
     "print('before')\nTest.CallProc('$bad')\nprint('after')\n",
     1, "before\n", "sockhost: script.lua:1: inner failure"},
    {"ExitFromAProcedureWhileACommandRuns",
     "sockhost.procedure('$leave', function() os.exit(4) end)\nTest.CallProc('$leave')\nprint('after')\n", 4, "", ""},
    {"ErrorInAProcedureOfTheMessageLoop",
     "sockhost.procedure('OnMessage', function()\n  error('from the loop')\nend)\n"
     "Test.Post('sockhost test message', 1, 2)\n",
     1, "", "sockhost: script.lua:2: from the loop"},
    // A program that runs for long keeps nothing per call: after hundreds
    // of procedure calls, deliveries and a message box the host holds no
    // history.
    {"KeepsNothingPerCall",
     "local n = 0\nvars.msgFirst, vars.msgSecond = 0, 0\n"
     "sockhost.procedure('$p', function() end)\n"
     "sockhost.procedure('OnMessage', function()\n"
     "  n = n + 1\n"
     "  if n == 300 then print('history', sockhost.host_history()) sockhost.stop() end\n"
     "end)\n"
     "Test.MessageBox('box', 'Caption')\n"
     "for i = 1, 300 do Test.CallProc('$p') Test.Post('sockhost test message', i, 0) end\n",
     0, "history\t0\n", "[message box] Caption: box\n"},
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.label; }

class SockhostWithTestLibraries : public testing::TestWithParam<std::tuple<host::Build, LibraryCase>> {
 protected:
  testsupport::TemporaryDirectory directory_;
};

TEST_P(SockhostWithTestLibraries, EndsAsExpected) {
  const auto& [build, test] = GetParam();
  sockhosttest::WriteFile("script.lua", test.script);
  const std::string suffix = build == host::Build::Unicode ? "U" : "";
  const std::string directory = SOCKWELL_LIBRARY_DIR;
  const Outcome outcome = sockhosttest::RunSockhost(
      build, {"--commands", directory + "/" + plat::LibraryFileName("HostTestCommands" + suffix), "--handler",
              directory + "/" + plat::LibraryFileName("HostTestHandler" + suffix), "script.lua"});
  EXPECT_EQ(outcome.status, test.status) << outcome.err;
  EXPECT_EQ(outcome.out, test.out) << outcome.err;
  EXPECT_NE(outcome.err.find(test.err), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
}

std::string CaseName(const testing::TestParamInfo<std::tuple<host::Build, LibraryCase>>& info) {
  return std::string(std::get<1>(info.param).label) +
         (std::get<0>(info.param) == host::Build::Unicode ? "_Unicode" : "_EightBit");
}

INSTANTIATE_TEST_SUITE_P(TestLibraries, SockhostWithTestLibraries,
                         testing::Combine(testing::Values(host::Build::EightBit, host::Build::Unicode),
                                          testing::ValuesIn(kCases)),
                         CaseName);

}  // namespace
