// The host's own side: variables and their conversions as tests set and
// read them, the text helpers, misuse that must fail loudly, the one-host
// rule, and the sockwell-about program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "tests/host/host_fixture.h"
#include "tests/support/test_system.h"

namespace hosttest {
namespace {

using host::Bytes;
using host::VariableKind;

TEST(HostValues, SetConvertsIntoTheVariablesKind) {
  struct SetCase {
    const char* label;
    Value initial;
    Value set;
    Value expected;
  };
  const SetCase cases[] = {
      {"number from text", Value::Number(1), Value::Latin1("-4.5"), Value::Number(-4.5)},
      {"number from other text", Value::Number(1), Value::Latin1("four"), Value::Number(0)},
      {"number from long text", Value::Number(1), Value::Latin1(std::string(300, ' ') + "7.5\t"), Value::Number(7.5)},
      {"text from number", Value::Latin1("x"), Value::Number(0.1), Value::Latin1("0.1")},
      {"text from negative zero", Value::Latin1("x"), Value::Number(-0.0), Value::Latin1("0")},
      {"text from bytes", Value::Latin1("x"), Value::Binary({0xFF, 0x41}), Value::Text(U"\u00ffA")},
      {"bytes from text keep the low byte", Value::Binary({}), Value::Text(U"\u20acA"), Value::Binary({0xAC, 0x41})},
      {"bytes from number", Value::Binary({}), Value::Number(12), Value::Binary({'1', '2'})},
  };
  host::Host host;
  int index = 0;
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "v" + std::to_string(index++);
    DefineValue(host, name, c.initial);
    host.Set(name, c.set);
    EXPECT_EQ(host.Get(name), c.expected);
    EXPECT_EQ(host.Kind(name), c.initial.kind);
  }
}

TEST(HostValues, ListsKeepTheirColumnsKinds) {
  host::Host host;
  host.DefineText("name");
  host.DefineNumber("count");
  host.DefineList("list", {"name", "count"});
  host.AddRow("list", {Value::Number(5), Value::Latin1("7")});
  host.AddRow("list", {Value::Latin1("only the first")});
  EXPECT_EQ(host.Cell("list", 1, "NAME"), Value::Latin1("5"));
  EXPECT_EQ(host.Cell("list", 1, "count"), Value::Number(7));
  EXPECT_EQ(host.Cell("list", 2, "count"), Value::Number(0));
  EXPECT_EQ(host.RowCount("list"), 2);
  EXPECT_THAT(host.ListColumns("list"), testing::ElementsAre("name", "count"));
  EXPECT_EQ(host.Kind("list"), VariableKind::List);
  host.ClearList("list");
  EXPECT_EQ(host.RowCount("list"), 0);
}

TEST(HostValues, MisuseThrows) {
  host::Host host;
  host.DefineNumber("Known");
  host.DefineList("list", {"known"});
  EXPECT_THROW(host.DefineText("KNOWN"), std::invalid_argument);  // names ignore case
  EXPECT_THROW(host.DefineText(""), std::invalid_argument);
  EXPECT_THROW(host.Number("unknown"), std::invalid_argument);
  EXPECT_THROW(host.DefineList("nested", {"list"}), std::invalid_argument);
  EXPECT_THROW(host.DefineList("bad", {"unknown"}), std::invalid_argument);
  EXPECT_THROW(host.SetNumber("list", 1), std::invalid_argument);
  EXPECT_THROW(host.SetNumber("#LN", 1), std::invalid_argument);
  EXPECT_THROW(host.Cell("list", 1, "known"), std::out_of_range);
  EXPECT_THROW(host.Cell("list", 0, "unknown"), std::invalid_argument);
  EXPECT_THROW(host.AddRow("list", {Value::Number(1), Value::Number(2)}), std::invalid_argument);
  EXPECT_THROW(host.Call("Anything"), std::invalid_argument);
  EXPECT_THROW(host.CallNumber(1), std::logic_error);
  EXPECT_THROW(host::Host second, std::logic_error);  // one host per process
}

TEST(HostValues, RemovedVariablesAreGone) {
  host::Host host;
  host.DefineNumber("gone", 1);
  host.RemoveVariable("GONE");
  EXPECT_FALSE(host.HasVariable("gone"));
  host.DefineText("gone", "again");
  EXPECT_EQ(host.Text("gone"), "again");
  EXPECT_THROW(host.RemoveVariable("#LN"), std::invalid_argument);
}

TEST(HostValues, TextHelpersConvert) {
  EXPECT_EQ(host::Utf8FromUtf32(U"caf\u00e9 \u20ac \U0001F600"), "caf\u00e9 \u20ac \U0001F600");
  EXPECT_EQ(host::Utf32FromUtf8("caf\u00e9 \u20ac \U0001F600"), U"caf\u00e9 \u20ac \U0001F600");
  EXPECT_EQ(host::Utf32FromUtf8("bad \xC3 end \xE2\x82"), U"bad \uFFFD end \uFFFD");
  EXPECT_EQ(host::Utf32FromUtf8("\xC0\xAF"), U"\uFFFD");  // overlong
  EXPECT_EQ(host::Utf32FromLatin1("\xE9"), U"\u00e9");
  EXPECT_EQ(host::Latin1FromUtf32(U"\u20ac\u00e9"), "\xAC\xE9");
  EXPECT_EQ(host::Utf8FromUtf16(u"\u00e9\U0001F600"), "\u00e9\U0001F600");
  EXPECT_EQ(host::Utf8FromUtf16(std::u16string(1, u'\xD800')), "\uFFFD");
}

TEST(HostValues, HostIgnoresBrokenPipes) {
  host::Host host;
  EXPECT_TRUE(testsupport::BrokenPipeSignalIgnored());
}

TEST(HostValues, RefusesLibrariesOfTheWrongKind) {
  host::Host host;
  EXPECT_FALSE(host.LoadCommands(HandlerPath(host::Build::EightBit)));
  EXPECT_THAT(host.error(), testing::HasSubstr("not a command library"));
  EXPECT_FALSE(host.LoadHandler(CommandsPath(host::Build::Unicode)));
  EXPECT_THAT(host.error(), testing::HasSubstr("not an event handler"));
  EXPECT_FALSE(host.LoadCommands(LibraryPath("DoesNotExist")));
  EXPECT_THAT(host.error(), testing::HasSubstr("cannot load"));
  EXPECT_FALSE(host.commandsLoaded());
  EXPECT_FALSE(host.handlerLoaded());
  ASSERT_TRUE(host.LoadCommands(CommandsPath(host::Build::EightBit))) << host.error();
  EXPECT_FALSE(host.LoadCommands(CommandsPath(host::Build::EightBit)));
}

TEST(SockwellAbout, ReportsTheLibrariesAnswers) {
  const std::string program = std::string(SOCKWELL_LIBRARY_DIR) + "/../bin/sockwell-about";
  const auto [status, output] = testsupport::RunProgram(program, {});
  EXPECT_EQ(status, 0) << output;
  // A line of its own; the regular expressions of GoogleTest on Windows
  // have no alternatives, so the two places a line starts are named.
  auto line = [](const std::string& start) {
    return testing::AnyOf(testing::StartsWith(start), testing::HasSubstr("\n" + start));
  };
  EXPECT_THAT(output, line("AboutSockwell: "));
  EXPECT_THAT(output, line("TCP.Version: "));

  const auto [missing, ignored] = testsupport::RunProgram(program, {"/nonexistent"});
  EXPECT_EQ(missing, 1);
}

}  // namespace
}  // namespace hosttest
