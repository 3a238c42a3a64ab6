// The codec commands through our host, in both builds: the command library
// alone (the codec needs no event handler), and a check after every call
// that the command freed every block it made.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/blocks.h"
#include "tests/support/library_fixture.h"

namespace codectest {

class CodecCommandTest : public testsupport::LibraryTest {
 protected:
  void SetUp() override { LoadCommands(); }

  int Run(const std::string& command, const std::vector<host::Arg>& args) {
    const int64_t before = plat::LiveBlockCount();
    const int code = Call(command, args);
    EXPECT_EQ(plat::LiveBlockCount(), before) << command << " left a block behind";
    return code;
  }

  // (Re)defines a variable, so a table of cases can reuse one name.
  void DefineText(const std::string& name, const std::string& latin1 = {}) {
    Forget(name);
    host_.DefineText(name, latin1);
  }
  void DefineText(const std::string& name, const std::u32string& text) {
    Forget(name);
    host_.DefineText(name, text);
  }
  void DefineBinary(const std::string& name, const host::Bytes& bytes) {
    Forget(name);
    host_.DefineBinary(name, bytes);
  }

  // Texts whose expected value differs by build.
  const std::u32string& ByBuild(const std::u32string& eightBit, const std::u32string& unicode) const {
    return this->unicode() ? unicode : eightBit;
  }

 private:
  void Forget(const std::string& name) {
    if (host_.HasVariable(name)) host_.RemoveVariable(name);
  }
};

inline host::Bytes BytesOf(const std::string& s) { return host::Bytes(s.begin(), s.end()); }

}  // namespace codectest
