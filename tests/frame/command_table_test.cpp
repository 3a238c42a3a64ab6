// The command table as the host reads it from the command library's string
// resources: one text for each of the 58 commands, in number order, with
// no gap and nothing beyond; and the help answer the library derives from
// each row.
#include <gtest/gtest.h>

#include <string>

#include "platform/modules.h"
#include "platform/resources.h"
#include "tests/support/command_rows.h"
#include "tests/support/library_fixture.h"

namespace {

using testsupport::CommandRow;
using testsupport::kCommandRows;

class CommandTable : public testsupport::LibraryTest {};

TEST_P(CommandTable, StringResourcesHoldEveryCommandVerbatim) {
  ASSERT_EQ(std::size(kCommandRows), 58u);
  plat::ModuleHandle module = plat::LoadModule(testsupport::CommandLibrary(build()).c_str());
  ASSERT_NE(module, nullptr);
  char16_t text[1024];
  for (const CommandRow& row : kCommandRows) {
    const int32_t units = plat::LoadStringResource(module, static_cast<uint32_t>(49 + row.number), text, 1024);
    EXPECT_EQ(std::u16string(text, units > 0 ? static_cast<size_t>(units) : 0), std::u16string(row.text))
        << "command " << row.number;
  }
  EXPECT_EQ(plat::LoadStringResource(module, 49, text, 1024), 0) << "nothing before command 1";
  EXPECT_EQ(plat::LoadStringResource(module, 108, text, 1024), 0) << "nothing after command 58";
  plat::UnloadModule(module);
}

TEST_P(CommandTable, HelpAnswersComeFromTheSameRows) {
  LoadCommands();
  for (const CommandRow& row : kCommandRows) {
    const std::u16string text(row.text);
    const std::u16string parameters = text.substr(text.find(u'('), text.rfind(u':') - text.find(u'('));
    std::u32string expected = U"Parms: ";
    for (char16_t unit : parameters) expected += static_cast<char32_t>(unit);
    EXPECT_EQ(host_.HelpNumber(row.number, 5), expected) << "command " << row.number;
  }
}

INSTANTIATE_BOTH_BUILDS(CommandTable);

}  // namespace
