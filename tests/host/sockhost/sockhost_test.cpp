// sockhost on small scripts, in both builds: values in and out, lists,
// procedures run from the message loop, errors with the script's file and
// line, exit statuses and interrupts. Every run that loads the libraries
// ends with no block left live.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/host/sockhost/sockhost_run.h"

namespace {

using sockhosttest::kNoBlocksLeft;
using sockhosttest::Outcome;
using sockhosttest::RunScript;
using sockhosttest::RunSockhost;
using sockhosttest::SockhostRun;

struct ScriptCase {
  const char* label;
  const char* script;
  int status;
  const char* out;  // the whole of standard output
  const char* err;  // a part of standard error ("" for none)
};

const ScriptCase kScripts[] = {
    {"TextInAndOut",
     "vars.t = 'grüße, 東京'\n"
     "print(vars.t)\n"
     "vars.s = 'héllo & ok'\n"
     "print(TCP.Base64Encode(ref('s')), vars.s)\n"
     "print(TCP.Base64Decode(ref('s')), vars.s)\n"
     "sockhost.stop()\n",
     0, "grüße, 東京\n0\taOlsbG8gJiBvaw==\n0\théllo & ok\n", ""},
    {"CommandsWriteIntoReferences",
     "print(TCP.Version(ref('v'), ref('x')), vars.v, vars.x)\n"
     "print(AboutSockwell(0, ref('ws'), ref('ver'), ref('state')), vars.ws, vars.ver, vars.state)\n"
     "print(TCP.MD5Digest('abc', ref('d')), vars.d)\n"
     "print(TCP.version(ref('v')), TCP.Version())\n"
     "vars.n = 0\n"
     "print(TCP.Version(ref('n')), vars.n)\n"
     "sockhost.stop()\n",
     0, "0\tWinSock version: 1.1\t3.0.10\n0\t1.1\t3.0.10\t0\n0\t900150983cd24fb0d6963f7d28e17f72\n0\t3\n0\t0\n", ""},
    {"VariablesKeepTheirKind",
     "vars.n = 5\nvars.n = '7'\nprint(vars.n, math.type(vars.n))\n"
     "vars.f = 0.5\nprint(vars.f)\n"
     "vars.b = binary('\\0\\1\\2')\nprint(#vars.b, vars.b == '\\0\\1\\2')\n"
     "vars.s = 'x'\nvars.s = nil\nprint(vars.s)\n"
     "print(ref('n').name, ref('n').value, ref('none').value)\n"
     "sockhost.stop()\n",
     0, "7\tinteger\n0.5\n3\ttrue\nnil\nn\t7\tnil\n", ""},
    {"ListsHoldRows",
     "vars.size = 0\n"
     "vars.L = list({'name', 'size'}, {{'a', 1}, {size = 2, name = 'b'}})\n"
     "print(vars.L:add{'ü', 3}, #vars.L, vars.L:count())\n"
     "for i, row in vars.L:rows() do print(i, row.name, row.size) end\n"
     "print(table.concat(vars.L:columns(), ','), vars.L.name)\n"
     "print(vars.L[2].name, vars.L:cell(3, 'name'), vars.L[9])\n"
     "vars.L:clear()\nprint(#vars.L)\n"
     "sockhost.stop()\n",
     0, "3\t3\t3\n1\ta\t1\n2\tb\t2\n3\tü\t3\nname,size\tL\nb\tü\tnil\n0\n", ""},
    {"ProceduresRunFromTheMessageLoop",
     "local order = {}\n"
     "sockhost.procedure('$first', function() order[#order + 1] = 'first' end)\n"
     "sockhost.procedure('$Second', function()\n"
     "  order[#order + 1] = 'second'\n"
     "  print(table.concat(order, ' '))\n"
     "  sockhost.stop(7)\n"
     "end)\n"
     "sockhost.after(0.2, '$second')\n"
     "sockhost.after(0, '$FIRST')\n"
     "sockhost.after(0.1, function() order[#order + 1] = 'function' end)\n"
     "print('script done')\n",
     7, "script done\nfirst function second\n", ""},
    {"OsExitUnloadsFirst", "print('a')\nos.exit(5)\nprint('b')\n", 5, "a\n", ""},
    {"MessageBoxGoesToStandardError",
     "AboutSockwell(1)\nAboutSockwell(0)\nprint(io.open('SockwellLog.txt') ~= nil)\nsockhost.stop()\n", 0, "true\n",
     "About Sockwell: Sockwell v3.0.10 for Windows NT requires WinSock v1.1 or greater."},
    // Failures: file and line, status 1, and what was printed before stays.
    {"UnknownCommand", "print('x')\nTCP.Nope(1)\n", 1, "x\n", "sockhost: script.lua:2: unknown command TCP.Nope\n"},
    // A wrong argument reads as in every Lua library, the command named as
    // the table names it.
    {"WrongParameter", "\n\nTCP.Version({})\n", 1, "",
     "sockhost: script.lua:3: bad argument #1 to 'TCP.Version' "
     "(number, boolean, string, binary, ref or list expected, got table)"},
    {"NilParameter", "TCP.Version(nil, ref('x'))\n", 1, "",
     "script.lua:1: bad argument #1 to 'TCP.Version' (number, boolean, string, binary, ref or list expected, "
     "got nil; leave trailing parameters out instead)"},
    {"TooManyParameters",
     "TCP.Version(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32)\n", 1, "",
     "script.lua:1: bad argument #32 to 'TCP.Version' (at most 31 parameters)"},
    {"WrongParameterOfAFoldedName", "vars.c = 0\nTCP.senddata(ref('c'), io.stdout)\n", 1, "",
     "script.lua:2: bad argument #2 to 'TCP.SendData' "
     "(number, boolean, string, binary, ref or list expected, got FILE*)"},
    {"WrongParameterOfAGlobalCommand", "AboutSockwell(0, print)\n", 1, "",
     "script.lua:1: bad argument #2 to 'AboutSockwell' "
     "(number, boolean, string, binary, ref or list expected, got function)"},
    {"WrongDelay", "sockhost.after('soon', 'p')\n", 1, "",
     "script.lua:1: bad argument #1 to 'after' (number expected, got string)"},
    {"NegativeDelay", "sockhost.after(-1, 'p')\n", 1, "",
     "script.lua:1: bad argument #1 to 'after' (0 or more seconds)"},
    {"WrongProcedure", "sockhost.after(0, 5)\n", 1, "",
     "script.lua:1: bad argument #2 to 'after' (function or procedure name expected, got number)"},
    {"EmptyProcedureName", "sockhost.procedure('', print)\n", 1, "",
     "script.lua:1: bad argument #1 to 'procedure' (a procedure's name, not empty)"},
    {"WrongStopStatus", "sockhost.stop(1.5)\n", 1, "",
     "script.lua:1: bad argument #1 to 'stop' (number has no integer representation)"},
    {"WrongExitStatus", "os.exit('x')\n", 1, "",
     "script.lua:1: bad argument #1 to 'exit' (whole number or boolean expected, got string)"},
    {"WrongBytes", "binary(1)\n", 1, "", "script.lua:1: bad argument #1 to 'binary' (string expected, got number)"},
    {"ListWithoutColumns", "list{}\n", 1, "", "script.lua:1: bad argument #1 to 'list' (at least one column)"},
    {"WrongRowNumber", "vars.L = list{'a'}\nprint(vars.L:cell('x', 'a'))\n", 1, "",
     "script.lua:2: bad argument #1 to 'cell' (number expected, got string)"},
    {"LuaError", "local x = nil\nprint(x.y)\n", 1, "", "script.lua:2: attempt to index a nil value"},
    {"SyntaxError", "x = = 1\n", 1, "", "sockhost: script.lua:1: unexpected symbol near '='"},
    {"ErrorInAProcedure", "sockhost.procedure('p', function()\n  error('boom')\nend)\nsockhost.after(0, 'p')\n", 1, "",
     "sockhost: script.lua:2: boom"},
    {"ErrorObjectThatIsNoText", "error({})\n", 1, "", "(error object is a table value)"},
    {"NoSuchProcedure", "sockhost.after(0, 'nope')\n", 1, "", "sockhost.after: no procedure named nope"},
    {"TableIntoAVariable", "vars.t = {}\n", 1, "", "script.lua:1: vars.t: a table is no host value"},
    {"ScalarIntoAList", "vars.L = list{'a'}\nvars.L = 1\n", 1, "", "script.lua:2: vars.L is a list"},
    {"BadReference", "TCP.Version(ref(3))\n", 1, "",
     "script.lua:1: bad argument #1 to 'ref' (string expected, got number)"},
    {"EmptyReference", "TCP.Version(ref(''))\n", 1, "",
     "script.lua:1: bad argument #1 to 'ref' (the name of a host variable, not empty)"},
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.label; }

class SockhostScript : public testing::TestWithParam<std::tuple<host::Build, ScriptCase>> {
 protected:
  testsupport::TemporaryDirectory directory_;
};

TEST_P(SockhostScript, EndsAsExpected) {
  const auto& [build, script] = GetParam();
  const Outcome outcome = RunScript(build, script.script);
  EXPECT_EQ(outcome.status, script.status) << outcome.err;
  EXPECT_EQ(outcome.out, script.out) << outcome.err;
  EXPECT_NE(outcome.err.find(script.err), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
}

std::string ScriptCaseName(const testing::TestParamInfo<std::tuple<host::Build, ScriptCase>>& info) {
  return std::string(std::get<1>(info.param).label) +
         (std::get<0>(info.param) == host::Build::Unicode ? "_Unicode" : "_EightBit");
}

INSTANTIATE_TEST_SUITE_P(Scripts, SockhostScript,
                         testing::Combine(testing::Values(host::Build::EightBit, host::Build::Unicode),
                                          testing::ValuesIn(kScripts)),
                         ScriptCaseName);

// --- interrupts ---------------------------------------------------------------

struct InterruptCase {
  const char* label;
  const char* script;
  int signal;
  int status;
  const char* report;
};

const InterruptCase kInterrupts[] = {
    {"TermInTheMessageLoop", "print('ready')\n", SIGTERM, 128 + SIGTERM, "sockhost: interrupted by SIGTERM\n"},
    {"IntInTheMessageLoop", "print('ready')\n", SIGINT, 128 + SIGINT, "sockhost: interrupted by SIGINT\n"},
    {"IntInABusyScript", "print('ready')\nwhile true do end\n", SIGINT, 128 + SIGINT,
     "sockhost: interrupted by SIGINT\n"},
    {"TermInAProcedure",
     "sockhost.procedure('p', function() print('ready') while true do end end)\n"
     "sockhost.after(0, 'p')\n",
     SIGTERM, 128 + SIGTERM, "sockhost: interrupted by SIGTERM\n"},
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.label; }

class SockhostInterrupt : public testing::TestWithParam<std::tuple<host::Build, InterruptCase>> {
 protected:
  testsupport::TemporaryDirectory directory_;
};

TEST_P(SockhostInterrupt, DetachesUnloadsAndExits) {
  const auto& [build, interrupt] = GetParam();
  sockhosttest::WriteFile("script.lua", interrupt.script);
  SockhostRun run(build, {"script.lua"});
  run.Start();
  ASSERT_TRUE(run.WaitForOutput("ready\n"));
  run.Signal(interrupt.signal);
  const Outcome outcome = run.Wait();
  EXPECT_EQ(outcome.status, interrupt.status) << outcome.err;
  EXPECT_NE(outcome.err.find(interrupt.report), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
}

std::string InterruptCaseName(const testing::TestParamInfo<std::tuple<host::Build, InterruptCase>>& info) {
  return std::string(std::get<1>(info.param).label) +
         (std::get<0>(info.param) == host::Build::Unicode ? "_Unicode" : "_EightBit");
}

INSTANTIATE_TEST_SUITE_P(Interrupts, SockhostInterrupt,
                         testing::Combine(testing::Values(host::Build::EightBit, host::Build::Unicode),
                                          testing::ValuesIn(kInterrupts)),
                         InterruptCaseName);

// --- the command line -------------------------------------------------------------

TEST(SockhostCommandLine, ArgumentsReachTheScript) {
  testsupport::TemporaryDirectory directory;
  sockhosttest::WriteFile("args.lua", "print(arg[0], #arg, ...)\nsockhost.stop()\n");
  const Outcome outcome = RunSockhost(host::Build::EightBit, {"args.lua", "one", "two words"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "args.lua\t2\tone\ttwo words\n");
}

TEST(SockhostCommandLine, FailuresBeforeTheScript) {
  testsupport::TemporaryDirectory directory;
  sockhosttest::WriteFile("stop.lua", "sockhost.stop()\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{}, 2, "usage: sockhost"},
      {{"--no-such-option", "stop.lua"}, 2, "unknown option --no-such-option"},
      {{"--lib-dir"}, 2, "--lib-dir needs a value"},
      {{"--lib-dir", "/nonexistent", "stop.lua"}, 2, "/nonexistent/libSockherald"},
      {{"missing.lua"}, 1, "cannot open missing.lua"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunSockhost(host::Build::EightBit, c.args);
    EXPECT_EQ(outcome.status, c.status) << c.err << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
  }
  const Outcome help = RunSockhost(host::Build::EightBit, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: sockhost"), std::string::npos);
}

// --strict: the host answers what the protocol leaves open with values that
// change from call to call (here the results of three equal block reads);
// without it, with its own fixed answers.
TEST(SockhostCommandLine, StrictAnswersOnlyWhatTheProtocolPromises) {
  testsupport::TemporaryDirectory directory;
  const char* inherited = std::getenv("SOCKWELL_HOST_STRICT");
  const std::string saved = inherited ? inherited : "";
  unsetenv("SOCKWELL_HOST_STRICT");
  sockhosttest::WriteFile("strict.lua",
                          "vars.text = 'x'\nTest.Unpromised(ref('text'), ref('report'))\n"
                          "print(vars.report:match('^results [^;]*'))\nsockhost.stop()\n");
  const std::string directoryOfLibraries = SOCKWELL_LIBRARY_DIR;
  auto run = [&](bool strict) {
    std::vector<std::string> args = {"--commands", directoryOfLibraries + "/libHostTestCommands.so", "--handler",
                                     directoryOfLibraries + "/libHostTestHandler.so"};
    if (strict) args.push_back("--strict");
    args.push_back("strict.lua");
    return RunSockhost(host::Build::EightBit, args);
  };
  const Outcome plain = run(false);
  const Outcome strict = run(true);
  if (inherited) setenv("SOCKWELL_HOST_STRICT", saved.c_str(), 1);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "results 0 0 0\n");
  EXPECT_EQ(strict.status, 0) << strict.err;
  int results[3] = {};
  ASSERT_EQ(std::sscanf(strict.out.c_str(), "results %d %d %d", &results[0], &results[1], &results[2]), 3)
      << strict.out;
  EXPECT_FALSE(results[0] == results[1] && results[1] == results[2]) << strict.out;
}

TEST(SockhostCommandLine, ExplicitLibraryPaths) {
  testsupport::TemporaryDirectory directory;
  sockhosttest::WriteFile("build.lua", "print(sockhost.build, #sockhost.commands())\nsockhost.stop()\n");
  const Outcome outcome =
      RunSockhost(host::Build::EightBit, {"--commands", testsupport::CommandLibrary(host::Build::Unicode), "--handler",
                                          testsupport::EventHandler(host::Build::Unicode), "build.lua"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "unicode\t58\n");
}

}  // namespace
