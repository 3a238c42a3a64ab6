// Which parameters of the real command table pass a field's name.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host/sockhost/command_signature.h"
#include "tests/support/library_fixture.h"

namespace {

TEST(CommandSignature, QuotedParametersOfTheCommandTable) {
  host::Host host;
  ASSERT_TRUE(host.LoadCommands(testsupport::CommandLibrary(host::Build::EightBit))) << host.error();
  // Command number -> the 0-based positions that pass a field's name.
  const std::map<int, std::vector<size_t>> expected = {
      {17, {2}}, {26, {1}}, {28, {2, 3, 4, 5}}, {29, {1, 3, 4}}, {33, {1, 2}}};
  ASSERT_EQ(host.commandTexts().size(), 58u);
  for (const auto& [number, text] : host.commandTexts()) {
    const sockhost::CommandSignature signature = sockhost::ParseCommandText(text);
    EXPECT_EQ(signature.name, host.commands().at(number));
    std::vector<size_t> byName;
    for (size_t i = 0; i < signature.params.size(); ++i)
      if (signature.PassesFieldName(i)) byName.push_back(i);
    const auto found = expected.find(number);
    EXPECT_EQ(byName, found == expected.end() ? std::vector<size_t>{} : found->second) << text;
  }
}

TEST(CommandSignature, OptionalPartsCountInOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> params;
  } cases[] = {
      {"AboutSockwell(verboseFlg [,WSVersion [,SockwellVersion  [,loggingState] ] ]):10130000",
       {"verboseFlg", "WSVersion", "SockwellVersion", "loggingState"}},
      {"TCP.SetServerModes(sessID, autoReadFlag, autoCloseFlag [,dontConvert [,keepLinefeeds [,dontConvertFL "
       "[keepLFFirstLine]]]]):10130015",
       {"sessID", "autoReadFlag", "autoCloseFlag", "dontConvert", "keepLinefeeds", "dontConvertFL", "keepLFFirstLine"}},
      {"TCP.SetTimeout(sessID, 'OPEN'|'READ'|'WRITE', timeoutSecs):10130020",
       {"sessID", "'OPEN'|'READ'|'WRITE'", "timeoutSecs"}},
      {"TCP.Idle(sessID|connID):10130033", {"sessID|connID"}},
      {"NoParameters:1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sockhost::ParseCommandText(c.text).params, c.params) << c.text;
  EXPECT_FALSE(sockhost::ParseCommandText(cases[2].text).PassesFieldName(1));
}

}  // namespace
