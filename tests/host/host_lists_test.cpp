// Lists through the host: filling them, their definition, the list
// operations, and reading and writing cells, in both builds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/host_fixture.h"

namespace hosttest {
namespace {

using host::Build;
using testing::ElementsAreArray;

// A list "rows" with a text column "name" and a number column "num",
// holding ("a", 1) and ("bb", 2).
class ListTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    host.DefineText("name", "new");
    host.DefineNumber("num", 9);
    host.DefineList("rows", {"name", "num"});
    host.AddRow("rows", {Value::Latin1("a"), Value::Number(1)});
    host.AddRow("rows", {Value::Latin1("bb"), Value::Number(2)});
    host.DefineText("text");
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int row = 1; row <= host.RowCount("rows"); ++row) names.push_back(host.CellText("rows", row, "name"));
    return names;
  }
};

TEST_P(ListTest, LibraryFillsAList) {
  EXPECT_EQ(host.Call("Test.FillList", {Arg::Ref("rows"), Arg::Num(3)}).returnValue, 3);
  EXPECT_THAT(Names(), ElementsAreArray({"row 1", "row 2", "row 3"}));
  EXPECT_EQ(host.Cell("rows", 2, "num"), Value::Number(20));
  EXPECT_EQ(host.Call("Test.FillList", {Arg::Ref("rows"), Arg::Num(1)}).returnValue, 1);
  EXPECT_THAT(Names(), ElementsAreArray({"row 1"}));
}

TEST_P(ListTest, DefinitionNamesTheColumnsEvenWhenOneIsGone) {
  host.Call("Test.ListDefinition", {Arg::Ref("rows"), Arg::Ref("text")});
  EXPECT_EQ(host.Text("text"), "name,num");
  host.RemoveVariable("num");
  host.Call("Test.ListDefinition", {Arg::Ref("rows"), Arg::Ref("text")});
  EXPECT_EQ(host.Text("text"), "name,num");
  // The library finds no field for "num", so that column stays empty.
  host.Call("Test.FillList", {Arg::Ref("rows"), Arg::Num(1)});
  EXPECT_EQ(host.Cell("rows", 1, "num"), Value::Number(0));
}

TEST_P(ListTest, ListOperationsChangeTheRows) {
  struct OperationCase {
    const char* label;
    int op;
    int n;
    std::vector<std::string> names;
  };
  const OperationCase cases[] = {
      {"clear", 0, 0, {}},
      {"add at 1 inserts first", 1, 1, {"new", "a", "bb"}},
      {"add at 2 inserts second", 1, 2, {"a", "new", "bb"}},
      {"add at 3 appends", 1, 3, {"a", "bb", "new"}},
      {"add at 0 appends", 1, 0, {"a", "bb", "new"}},
      {"add beyond appends", 1, 9, {"a", "bb", "new"}},
      {"grow with empty rows", 6, 4, {"a", "bb", "", ""}},
      {"shrink", 6, 1, {"a"}},
      {"negative count empties", 6, -1, {}},
      {"unknown op does nothing", 5, 1, {"a", "bb"}},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.label);
    host.ClearList("rows");
    host.AddRow("rows", {Value::Latin1("a"), Value::Number(1)});
    host.AddRow("rows", {Value::Latin1("bb"), Value::Number(2)});
    const host::CallResult result = host.Call("Test.ListOp", {Arg::Ref("rows"), Arg::Num(c.op), Arg::Num(c.n)});
    EXPECT_EQ(result.returnValue, static_cast<double>(c.names.size()));
    EXPECT_THAT(Names(), ElementsAreArray(c.names));
  }
  // A new row takes the column variables' values.
  host.Call("Test.ListOp", {Arg::Ref("rows"), Arg::Num(1), Arg::Num(0)});
  EXPECT_EQ(host.Cell("rows", 3, "num"), Value::Number(9));
}

TEST_P(ListTest, ReadsCells) {
  struct CellCase {
    const char* label;
    int row;
    const char* column;
    const char* text;
  };
  const CellCase cases[] = {
      {"text cell", 2, "name", "bb"},         {"row 0 is the current line, row 1", 0, "name", "a"},
      {"number cell as text", 2, "num", "2"}, {"the line count column", 1, "#LN", "2"},
      {"row beyond the list", 3, "name", ""}, {"not a column", 1, "text", ""},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.label);
    host.SetText("text", "stale");
    const host::CallResult result =
        host.Call("Test.CellText", {Arg::Ref("rows"), Arg::Num(c.row), Arg::Text(c.column), Arg::Ref("text")});
    EXPECT_EQ(host.Text("text"), c.text);
    EXPECT_EQ(result.returnValue, static_cast<double>(std::string(c.text).size()));
  }
}

TEST_P(ListTest, WritesCellsInTheColumnsKind) {
  auto setCell = [&](int row, const char* column, const char* text) {
    return host.Call("Test.SetCell", {Arg::Ref("rows"), Arg::Num(row), Arg::Text(column), Arg::Text(text)}).code();
  };
  EXPECT_EQ(setCell(2, "num", "12.5"), 0);
  EXPECT_EQ(host.Cell("rows", 2, "num"), Value::Number(12.5));
  EXPECT_EQ(setCell(0, "name", "z"), 0);
  EXPECT_EQ(host.Cell("rows", 1, "name"), Value::Latin1("z"));
  EXPECT_EQ(setCell(3, "name", "beyond"), 1);
  EXPECT_EQ(setCell(1, "text", "not a column"), 1);
  EXPECT_EQ(host.RowCount("rows"), 2);
}

INSTANTIATE_TEST_SUITE_P(Builds, ListTest, testing::Values(Build::EightBit, Build::Unicode), BuildName);

}  // namespace
}  // namespace hosttest
