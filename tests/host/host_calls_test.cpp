// Command calls through the host: parameters, return values, text and value
// conversions, field descriptions, named pointers, raw data, blocks, help
// and flag requests, procedures, in both builds of the test library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/blocks.h"
#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

using host::Build;
using host::Bytes;
using testing::ElementsAre;

TEST_P(HostTest, ReadsTheBuildAndTheCommandTable) {
  EXPECT_EQ(host.commandsBuild(), GetParam());
  EXPECT_EQ(host.commands().size(), 28u);
  EXPECT_EQ(host.commands().at(1), "Test.Echo");
  EXPECT_EQ(host.commands().at(26), "Test.MessageBox");
  EXPECT_EQ(host.CommandNumber("test.ECHO"), 1);
  EXPECT_EQ(host.CommandNumber("Test.Missing"), std::nullopt);
  EXPECT_THAT(host.procedureCalls(), ElementsAre("CommandsLoaded"));
}

TEST_P(HostTest, CommandNamesBelongToTheLoadedLibrary) {
  host.UnloadCommands();
  EXPECT_EQ(host.CommandNumber("Test.Echo"), std::nullopt);
  EXPECT_THROW(host.Call("Test.Echo"), std::logic_error);
  ASSERT_TRUE(host.LoadCommands(CommandsPath(GetParam()))) << host.error();
  EXPECT_EQ(host.CommandNumber("TEST.echo"), 1);
  EXPECT_EQ(host.CommandNumber("Test.Echo "), std::nullopt);  // the whole name, nothing trimmed
  EXPECT_THROW(host.Call("Test.Ech"), std::invalid_argument);
}

TEST_P(HostTest, ReferenceParametersTakeWritesAndLiteralsAreDiscarded) {
  host.DefineText("source", "abc");
  host.DefineText("target");
  host.DefineNumber("n", 21);

  host.Call("Test.Echo", {Arg::Ref("source"), Arg::Ref("TARGET")});  // names ignore case
  EXPECT_EQ(host.Text("target"), "abc");
  host.Call("Test.Echo", {Arg::Text("xyz"), Arg::Ref("target")});
  EXPECT_EQ(host.Text("target"), "xyz");
  host.Call("Test.Echo", {Arg::Ref("target"), Arg::Text("literal")});
  EXPECT_EQ(host.Text("target"), "xyz");
  EXPECT_EQ(host.Text("source"), "abc");

  host.Call("Test.Double", {Arg::Ref("n")});
  EXPECT_EQ(host.Number("n"), 42);
  host.Call("Test.Double", {Arg::Num(5)});
  EXPECT_EQ(host.Number("n"), 42);
}

struct ReturnCase {
  const char* label;
  const char* command;
  std::vector<Arg> args;
  double preset;
  bool set;
  double value;
};

TEST_P(HostTest, ReturnValueIsTheLibrarysOrThePreset) {
  const ReturnCase cases[] = {
      {"set by the command", "Test.SetReturn", {Arg::Num(7)}, 99, true, 7},
      {"negative and fractional", "Test.SetReturn", {Arg::Num(-2.5)}, 0, true, -2.5},
      {"untouched keeps the preset", "Test.Double", {Arg::Num(1)}, 99, false, 99},
      {"parameter count 0", "Test.ParamCount", {}, 5, true, 0},
      {"parameter count 3", "Test.ParamCount", {Arg::Num(1), Arg::Text("a"), Arg::Binary({})}, 5, true, 3},
      {"command number", "Test.CommandNumber", {}, 0, true, 24},
      {"no request record during a call", "Test.HasRequest", {}, 5, true, 0},
  };
  for (const ReturnCase& c : cases) {
    SCOPED_TRACE(c.label);
    const host::CallResult result = host.Call(c.command, c.args, c.preset);
    EXPECT_EQ(result.returnSet, c.set);
    EXPECT_EQ(result.returnValue, c.value);
  }
  const host::CallResult outside = host.CallNumber(99, {}, 3);  // the library ignores it
  EXPECT_FALSE(outside.returnSet);
  EXPECT_EQ(outside.code(), 3);
}

TEST_P(HostTest, HostTextCrossesInTheBuildsCharacters) {
  struct TextCase {
    const char* label;
    std::u32string in;
    std::u32string eightBit;
    std::u32string unicode;
  };
  const TextCase cases[] = {
      {"ASCII", U"plain text", U"plain text", U"plain text"},
      {"Latin-1", U"caf\u00e9", U"caf\u00e9", U"caf\u00e9"},
      {"beyond Latin-1: the 8-bit build keeps the low byte", U"\u20ac\U0001F641", U"\u00ac\u0041", U"\u20ac\U0001F641"},
      {"empty", U"", U"", U""},
  };
  host.DefineText("target");
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    host.Call("Test.Echo", {Arg::Text(c.in), Arg::Ref("target")});
    EXPECT_EQ(host.Text32("target"), unicode() ? c.unicode : c.eightBit);
  }
  host.Call("Test.WriteLibraryText", {Arg::Ref("target")});
  EXPECT_EQ(host.Text32("target"), U"caf\u00e9");  // the byte 0xE9 arrives as U+00E9
}

// Text a library writes ends at its NUL and nowhere else: a value past 16 MiB
// arrives whole.
TEST_P(HostTest, LongTextArrivesWhole) {
  constexpr size_t kLength = 20 * 1000 * 1000;
  std::u32string text(kLength, U'v');
  text[kLength - 1] = U'e';
  host.DefineText("target");
  host.Call("Test.Echo", {Arg::Text(text), Arg::Ref("target")});
  const std::u32string arrived = host.Text32("target");
  EXPECT_EQ(arrived.size(), kLength);
  EXPECT_TRUE(arrived == text) << "the text came back changed";
}

TEST_P(HostTest, ValuesConvertBetweenKindsAsTheHostLanguageDoes) {
  struct ConversionCase {
    const char* label;
    Value source;
    Value targetKind;
    Value expected;
  };
  const ConversionCase cases[] = {
      {"whole number to text", Value::Number(42), Value::Text({}), Value::Latin1("42")},
      {"fraction to text", Value::Number(-0.125), Value::Text({}), Value::Latin1("-0.125")},
      {"large number to text", Value::Number(1e20), Value::Text({}), Value::Latin1("1e+20")},
      {"text to number", Value::Latin1("3.25"), Value::Number(0), Value::Number(3.25)},
      {"text with blanks to number", Value::Latin1(" 12 "), Value::Number(0), Value::Number(12)},
      {"not a number reads 0", Value::Latin1("12abc"), Value::Number(7), Value::Number(0)},
      {"text to binary: one byte a character", Value::Latin1("AB\xE9"), Value::Binary({}),
       Value::Binary({0x41, 0x42, 0xE9})},
      {"binary to text: one character a byte", Value::Binary({0x41, 0xE9}), Value::Text({}), Value::Text(U"A\u00e9")},
      {"number to binary", Value::Number(7), Value::Binary({}), Value::Binary({'7'})},
  };
  int index = 0;
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string source = "source" + std::to_string(index);
    const std::string target = "target" + std::to_string(index++);
    DefineValue(host, source, c.source);
    DefineValue(host, target, c.targetKind);
    host.Call("Test.Echo", {Arg::Ref(source), Arg::Ref(target)});
    EXPECT_EQ(host.Get(target), c.expected);
  }
}

TEST_P(HostTest, LengthAndTimeKindsReadTheValue) {
  struct ReadCase {
    const char* label;
    Value value;
    double textLength, binaryLength, hour, minute;
  };
  const ReadCase cases[] = {
      {"text", Value::Latin1("07:45"), 5, 5, 7, 45},
      {"text with seconds", Value::Latin1("7:05:30"), 7, 7, 7, 5},
      {"hour out of range", Value::Latin1("25:00"), 5, 5, 0, 0},
      {"not a time", Value::Latin1("noon"), 4, 4, 0, 0},
      {"number: minutes of the day", Value::Number(125), 3, 3, 2, 5},
      {"number past a day", Value::Number(24 * 60 + 61), 4, 4, 1, 1},
      {"binary", Value::Binary({1, 2, 3, 4, 5}), 5, 5, 0, 0},
      {"one character beyond Latin-1", Value::Text(U"\u20ac"), 1, 1, 0, 0},
  };
  host.DefineNumber("textLength");
  host.DefineNumber("binaryLength");
  host.DefineNumber("hour");
  host.DefineNumber("minute");
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    host.Call("Test.Lengths", {Arg{{}, c.value}, Arg::Ref("textLength"), Arg::Ref("binaryLength")});
    host.Call("Test.Time", {Arg{{}, c.value}, Arg::Ref("hour"), Arg::Ref("minute")});
    EXPECT_EQ(host.Number("textLength"), c.textLength);
    EXPECT_EQ(host.Number("binaryLength"), c.binaryLength);
    EXPECT_EQ(host.Number("hour"), c.hour);
    EXPECT_EQ(host.Number("minute"), c.minute);
  }
}

TEST_P(HostTest, WritesThroughReadOnlyKindsAreIgnored) {
  host.DefineText("text", "keep");
  host.DefineNumber("number", 5);
  host.Call("Test.WriteReadOnly", {Arg::Ref("text")});
  host.Call("Test.WriteReadOnly", {Arg::Ref("number")});
  EXPECT_EQ(host.Text("text"), "keep");
  EXPECT_EQ(host.Number("number"), 5);
}

TEST_P(HostTest, DescribesVariablesFieldsAndTheReferenceAParameterStandsFor) {
  struct DescribeCase {
    const char* label;
    std::string name;
    double fieldType;
    double variableType;
    bool negative;  // kind 240 marks binary variables
  };
  host.DefineText("text");
  host.DefineNumber("number");
  host.DefineBinary("binary");
  host.DefineList("list", {"text", "number"});
  const DescribeCase cases[] = {
      {"character", "text", 1, 21, false},
      {"number", "number", 4, 24, false},
      {"binary", "binary", 15, 28, true},
      {"list", "list", 16, 30, false},
  };
  host.DefineNumber("ref");
  host.DefineText("name");
  host.DefineNumber("type");
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.label);
    const host::CallResult described =
        host.Call("Test.Describe", {Arg::Ref(c.name), Arg::Ref("ref"), Arg::Ref("name"), Arg::Ref("type")});
    EXPECT_EQ(described.returnValue, c.fieldType);
    EXPECT_EQ(host.Text("name"), c.name);
    EXPECT_EQ(host.Number("type"), c.variableType);
    const double ref = host.Number("ref");
    EXPECT_GT(ref, 241);  // the variable's own reference, not the slot
    EXPECT_EQ(host.Call("Test.Ref", {Arg::Ref(c.name)}).returnValue, c.negative ? -ref : ref);
  }

  // A literal has no variable: the slot stands for itself, named by its text.
  const host::CallResult literal =
      host.Call("Test.Describe", {Arg::Text("payload"), Arg::Ref("ref"), Arg::Ref("name"), Arg::Ref("type")});
  EXPECT_EQ(literal.returnValue, 1);
  EXPECT_EQ(host.Number("ref"), 211);
  EXPECT_EQ(host.Text("name"), "payload");
  EXPECT_EQ(host.Number("type"), 21);
  EXPECT_GT(host.Call("Test.Ref", {Arg::Num(1)}).returnValue, 241);
  EXPECT_LT(host.Call("Test.Ref", {Arg::Binary({1})}).returnValue, -241);

  // The return value is a number field, not a variable; 9999 is nothing.
  EXPECT_EQ(
      host.Call("Test.DescribeRef", {Arg::Num(200), Arg::Ref("ref"), Arg::Ref("name"), Arg::Ref("type")}).returnValue,
      4);
  EXPECT_EQ(host.Number("ref"), -1);
  EXPECT_EQ(
      host.Call("Test.DescribeRef", {Arg::Num(9999), Arg::Ref("ref"), Arg::Ref("name"), Arg::Ref("type")}).returnValue,
      -1);
  EXPECT_EQ(host.Number("ref"), -1);
}

TEST_P(HostTest, NamedPointerStoreKeepsOnePointerPerName) {
  host.DefineNumber("pointer");
  auto named = [&](const char* name, int op, double pointer = 0) {
    host.SetNumber("pointer", pointer);
    return host.Call("Test.Named", {Arg::Text(name), Arg::Num(op), Arg::Ref("pointer")}).code();
  };
  EXPECT_EQ(named("KEY", 1), 0);
  EXPECT_EQ(host.Number("pointer"), 0);
  EXPECT_EQ(named("KEY", 3, 1234), 1);
  EXPECT_EQ(host.NamedPointer("KEY"), reinterpret_cast<void*>(1234));
  EXPECT_EQ(named("KEY", 3, 5678), 1);
  EXPECT_EQ(named("KEY", 1), 1);
  EXPECT_EQ(host.Number("pointer"), 5678);
  // A get right after a get of the same name sees a set or a remove made
  // between them.
  EXPECT_EQ(named("KEY", 3, 91011), 1);
  EXPECT_EQ(named("KEY", 1), 1);
  EXPECT_EQ(host.Number("pointer"), 91011);
  EXPECT_EQ(named("KE", 1), 0);
  EXPECT_EQ(named("KEYS", 1), 0);
  EXPECT_EQ(named("key", 1), 0);  // names are exact
  EXPECT_EQ(named("KEY", 4), 1);
  EXPECT_FALSE(host.HasNamedPointer("KEY"));
  EXPECT_EQ(named("KEY", 1), 0);
  EXPECT_EQ(host.Number("pointer"), 0);
  EXPECT_EQ(named("KEY", 4), 0);
  EXPECT_EQ(named("KEY", 2), 0);  // not an op of the store
}

TEST_P(HostTest, FieldDataCopiesTheRawValue) {
  struct DataCase {
    const char* label;
    Value value;
    int offset;
    int length8;
    const char* hex8;
    int length32;
    const char* hex32;
  };
  const DataCase cases[] = {
      {"binary, past the end reads 0", Value::Binary({1, 2, 3}), 0, 4, "01020300", 4, "01020300"},
      {"binary from an offset", Value::Binary({1, 2, 3}), 2, 2, "0300", 2, "0300"},
      {"binary offset beyond", Value::Binary({1}), 5, 2, "0000", 2, "0000"},
      {"text with its NUL", Value::Latin1("AB"), 0, 3, "414200", 12, "410000004200000000000000"},
      {"text beyond Latin-1", Value::Text(U"\u20ac"), 0, 2, "ac00", 8, "ac20000000000000"},
      {"number as its text", Value::Number(42), 0, 3, "343200", 12, "340000003200000000000000"},
      // A piece from inside the value: Latin-1 text (to a Unicode reader:
      // from inside a character) and text beyond Latin-1.
      {"text from an offset", Value::Latin1("AB\xE9"), 2, 2, "e900", 7, "000042000000e9"},
      {"wide text from an offset", Value::Text(U"\u20acAB"), 1, 3, "414200", 6, "200000410000"},
  };
  host.DefineText("hex");
  for (const DataCase& c : cases) {
    SCOPED_TRACE(c.label);
    const int length = unicode() ? c.length32 : c.length8;
    host.Call("Test.FieldData", {Arg{{}, c.value}, Arg::Num(c.offset), Arg::Num(length), Arg::Ref("hex")});
    EXPECT_EQ(host.Text("hex"), unicode() ? c.hex32 : c.hex8);
  }
}

TEST_P(HostTest, BlocksRoundTripThroughTheLibrary) {
  struct BlockCase {
    const char* label;
    Value value;
    std::u32string suffix;
    double lengthRead;
    Value eightBit;
    Value unicode;
  };
  const BlockCase cases[] = {
      {"text", Value::Latin1("ab"), U"c\u20ac", 2, Value::Text(U"abc\u00ac"), Value::Text(U"abc\u20ac")},
      {"empty text", Value::Latin1(""), U"x", 0, Value::Latin1("x"), Value::Latin1("x")},
      {"binary", Value::Binary({1, 2}), U"xy", 2, Value::Binary({1, 2, 'x', 'y'}), Value::Binary({1, 2, 'x', 'y'})},
      {"number as text", Value::Number(5), U"0", 1, Value::Number(50), Value::Number(50)},
  };
  const int64_t blocksBefore = plat::LiveBlockCount();
  int index = 0;
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "data" + std::to_string(index++);
    DefineValue(host, name, c.value);
    const host::CallResult result = host.Call("Test.BlockAppend", {Arg::Ref(name), Arg::Text(c.suffix)});
    EXPECT_EQ(result.returnValue, c.lengthRead);
    EXPECT_EQ(host.Get(name), unicode() ? c.unicode : c.eightBit);
  }
  EXPECT_EQ(plat::LiveBlockCount(), blocksBefore);
}

TEST_P(HostTest, BlocksOfAnySizeComeBackHoldingExactlyTheValue) {
  const size_t unit = unicode() ? 4 : 1;
  struct SizeCase {
    const char* label;
    Value value;
    size_t size;  // of the block the host hands back
  };
  const SizeCase cases[] = {
      {"text", Value::Latin1("hello"), 4 + 6 * unit}, {"text beyond Latin-1", Value::Text(U"h\u20ac"), 4 + 3 * unit},
      {"empty text", Value::Latin1(""), 4 + unit},    {"binary", Value::Binary({1, 2, 3}), 7},
      {"empty binary", Value::Binary({}), 4},
  };
  const int64_t blocksBefore = plat::LiveBlockCount();
  int index = 0;
  for (const SizeCase& c : cases) {
    const std::string name = "data" + std::to_string(index++);
    DefineValue(host, name, c.value);
    for (int given : {0, 1, 4, 1000}) {  // smaller and larger than the value
      SCOPED_TRACE(std::string(c.label) + ", given a block of " + std::to_string(given));
      EXPECT_EQ(host.Call("Test.ReadBlockInto", {Arg::Ref(name), Arg::Num(given)}).returnValue,
                static_cast<double>(c.size));
    }
  }
  EXPECT_EQ(plat::LiveBlockCount(), blocksBefore);
}

TEST_P(HostTest, ValuesWrittenAgainHoldOnlyTheLatest) {
  // Writes reuse a variable's storage: a shorter value after a longer one,
  // and text of the other form, leave nothing of the earlier value.
  host.DefineText("text");
  host.DefineBinary("bytes");
  for (const char* target : {"text", "bytes"}) {
    SCOPED_TRACE(target);
    host.Call("Test.Echo", {Arg::Text(std::string(100000, 'x')), Arg::Ref(target)});
    EXPECT_EQ(host.Text(target).size(), 100000u);
    host.Call("Test.Echo", {Arg::Text("ab"), Arg::Ref(target)});
    EXPECT_EQ(host.Text(target), "ab");
    host.Call("Test.Echo", {Arg::Text(U"\u20ac"), Arg::Ref(target)});
    // The 8-bit build exchanges the character's low byte.
    EXPECT_EQ(host.Text32(target), unicode() && std::string(target) == "text" ? U"\u20ac" : U"\u00ac");
    host.Call("Test.Echo", {Arg::Text("c"), Arg::Ref(target)});
    EXPECT_EQ(host.Text32(target), U"c");
    host.Call("Test.Echo", {Arg::Num(-2.5), Arg::Ref(target)});
    EXPECT_EQ(host.Text(target), "-2.5");
  }
}

TEST_P(HostTest, AnswersHelpAndFlagRequestsThroughTheRequestRecord) {
  struct HelpCase {
    const char* command;
    int16_t selector;
    std::optional<std::u32string> answer;
  };
  const HelpCase cases[] = {
      {"Test.Echo", 5, U"Parms: (source, targetFld)"},
      {"Test.HasRequest", 5, U"Parms: ()"},
      {"Test.Echo", 6, U"Return Code :"},
      {"Test.Echo", 7, std::nullopt},  // not answered: the byte at 8 stays set
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.selector));
    EXPECT_EQ(host.Help(c.command, c.selector), c.answer);
  }
  EXPECT_EQ(host.Flag("Test.Echo"), 1);
  EXPECT_EQ(host.Call("Test.HasRequest").code(), 0);  // only during requests
}

TEST_P(HostTest, RunsProceduresAndNestedCalls) {
  int runs = 0;
  host.RegisterProcedure("MyProc", [&] { ++runs; });
  host.Call("Test.CallProc", {Arg::Text("myproc")});
  host.Call("Test.CallProc", {Arg::Text("Nobody")});
  EXPECT_EQ(runs, 1);
  EXPECT_THAT(host.procedureCalls(), ElementsAre("CommandsLoaded", "myproc", "Nobody"));

  // A procedure that calls a command gets a call of its own; the outer call
  // keeps its parameters and return value.
  host.DefineText("target");
  host.RegisterProcedure("Nested", [&] {
    EXPECT_EQ(host.Call("Test.SetReturn", {Arg::Num(5)}).returnValue, 5);
    EXPECT_EQ(host.Call("Test.ParamCount", {Arg::Num(1), Arg::Num(2)}).returnValue, 2);
  });
  const host::CallResult outer = host.Call("Test.CallProc", {Arg::Text("Nested"), Arg::Ref("target")}, 9);
  EXPECT_FALSE(outer.returnSet);
  EXPECT_EQ(outer.returnValue, 9);
  EXPECT_EQ(host.Call("Test.ParamCount", {Arg::Num(1)}).returnValue, 1);
}

TEST_P(HostTest, ProcedureExceptionsComeBackFromTheCall) {
  host.RegisterProcedure("Throws", [] { throw std::runtime_error("from a procedure"); });
  EXPECT_THROW(host.Call("Test.CallProc", {Arg::Text("Throws")}), std::runtime_error);
  EXPECT_EQ(host.Call("Test.ParamCount", {Arg::Num(1)}).returnValue, 1);
}

TEST_P(HostTest, RefusesCallsTheHostCannotMake) {
  EXPECT_THROW(host.Call("Test.Missing"), std::invalid_argument);
  EXPECT_THROW(host.Call("Test.Echo", {Arg::Ref("undefined")}), std::invalid_argument);
  EXPECT_THROW(host.Call("Test.ParamCount", std::vector<Arg>(32, Arg::Num(0))), std::invalid_argument);
  EXPECT_EQ(host.Call("Test.ParamCount", std::vector<Arg>(31, Arg::Num(0))).returnValue, 31);
}

TEST_P(HostTest, RefusesCallbacksFromOtherThreads) {
  host.DefineNumber("visible");
  EXPECT_EQ(host.Call("Test.CallbackFromThread", {Arg::Text("visible")}).returnValue, -1);
  EXPECT_EQ(host.offThreadCallbacks(), 1);
}

TEST_P(HostTest, RecordsMessageBoxes) {
  host.Call("Test.MessageBox", {Arg::Text("caf\xE9"), Arg::Text("Caption")});
  const std::vector<host::MessageBoxRecord> boxes = host.messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Utf8Text(), "caf\u00e9");
  EXPECT_EQ(boxes[0].Utf8Caption(), "Caption");
  host.ClearMessageBoxes();
  EXPECT_TRUE(host.messageBoxes().empty());
}

// Strict mode: what the protocol leaves open changes from call to call, and
// nothing is filled that was not asked for; outside it the host gives its
// own fixed answers.
TEST_P(HostTest, StrictModeLeavesEveryOpenAnswerOpen) {
  struct Case {
    const char* label;
    bool strict;
    bool binary;
  } cases[] = {{"plain text", false, false},
               {"plain binary", false, true},
               {"strict text", true, false},
               {"strict binary", true, true}};
  host.DefineText("text", "12:30");
  host.DefineBinary("bytes", {'1', '2', ':', '3', '0'});
  host.DefineText("report");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    host.StrictProtocol(c.strict);
    host.Call("Test.Unpromised", {Arg::Ref(c.binary ? "bytes" : "text"), Arg::Ref("report")});
    const std::string report = host.Text("report");
    int results[3] = {}, words[3] = {};
    char tail[16] = {}, nothing[16] = {};
    ASSERT_EQ(std::sscanf(report.c_str(), "results %d %d %d;tail %15[a-z];nothing %15[a-z];time %d %d %d", &results[0],
                          &results[1], &results[2], tail, nothing, &words[0], &words[1], &words[2]),
              8)
        << report;
    if (c.strict) {
      EXPECT_FALSE(results[0] == results[1] && results[1] == results[2]) << report;
      EXPECT_FALSE(words[0] == words[1] && words[1] == words[2]) << report;
      EXPECT_NE(std::string(tail), "zero") << report;
      EXPECT_EQ(std::string(nothing), "kept") << report;
    } else {
      EXPECT_EQ(report,
                std::string("results 0 0 0;tail ") + (c.binary ? "none" : "zero") + ";nothing changed;time 0 0 0");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, HostTest, testing::Values(Build::EightBit, Build::Unicode), BuildName);

}  // namespace
}  // namespace hosttest
