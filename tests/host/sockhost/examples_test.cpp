// Each example of examples/ run as its header says, in both builds, with
// what it prints checked whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/sockhost/sockhost_run.h"

namespace {

using sockhosttest::kNoBlocksLeft;
using sockhosttest::Outcome;

struct ExampleCase {
  const char* name;
  std::vector<std::string> args;
  const char* out;  // "%s" stands for the build's name
};

const ExampleCase kExamples[] = {
    {"about",
     {},
     "Sockwell 3.0.10 (%s build), WinSock 1.1, logging off\n"
     "WinSock version: 1.1\n"
     "58 commands, from AboutSockwell to TCP.Version\n"},
    {"encoding",
     {},
     "Base64:   R3L832UgJiBtb3Jl\n"
     "decoded:  Grüße & more\n"
     "escaped:  name=Ann%20Lee%26note=50%25%20off\n"
     "restored: name=Ann Lee&note=50% off\n"
     "expanded: Hello, Ann! Bye, Ann.\n"
     "wrapped:  5 bytes, 3c0102033e\n"
     "MD5:      9e107d9d372bb6826bd81d3542a419d6\n"
     "CRAM-MD5: dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\n"},
    {"log",
     {"the-log.txt"},
     "whole file: first entry; second entry\n"
     "slice:      second\n"
     "missing:    12\n"},
    {"ticker",
     {"2"},
     "waiting in the message loop\n"
     "tick 2\n"
     "tick 1\n"
     "done\n"},
};

void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.name; }

class Example : public testing::TestWithParam<std::tuple<host::Build, ExampleCase>> {
 protected:
  testsupport::TemporaryDirectory directory_;
};

TEST_P(Example, PrintsWhatItShows) {
  const auto& [build, example] = GetParam();
  std::vector<std::string> args = {std::string(SOCKWELL_SOURCE_DIR) + "/examples/" + example.name + ".lua"};
  args.insert(args.end(), example.args.begin(), example.args.end());
  const Outcome outcome = sockhosttest::RunSockhost(build, args);
  std::string expected = example.out;
  if (const size_t at = expected.find("%s"); at != std::string::npos)
    expected.replace(at, 2, build == host::Build::Unicode ? "unicode" : "8-bit");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, expected) << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
}

std::string ExampleName(const testing::TestParamInfo<std::tuple<host::Build, ExampleCase>>& info) {
  return std::string(std::get<1>(info.param).name) +
         (std::get<0>(info.param) == host::Build::Unicode ? "_Unicode" : "_EightBit");
}

INSTANTIATE_TEST_SUITE_P(Examples, Example,
                         testing::Combine(testing::Values(host::Build::EightBit, host::Build::Unicode),
                                          testing::ValuesIn(kExamples)),
                         ExampleName);

}  // namespace
