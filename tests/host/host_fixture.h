// The host tests' shared set-up: where the test libraries are, and a host
// with the test command library of one build loaded.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/host.h"
#include "platform/modules.h"

namespace host {
// Test names and failure messages name the build.
inline void PrintTo(Build build, std::ostream* out) { *out << (build == Build::Unicode ? "Unicode" : "EightBit"); }
}  // namespace host

namespace hosttest {

inline std::string LibraryPath(const std::string& name) {
  return std::string(SOCKWELL_LIBRARY_DIR) + "/" + plat::LibraryFileName(name);
}
inline std::string CommandsPath(host::Build build) {
  return LibraryPath(build == host::Build::Unicode ? "HostTestCommandsU" : "HostTestCommands");
}
inline std::string HandlerPath(host::Build build) {
  return LibraryPath(build == host::Build::Unicode ? "HostTestHandlerU" : "HostTestHandler");
}

inline std::string BuildName(const testing::TestParamInfo<host::Build>& info) {
  return info.param == host::Build::Unicode ? "Unicode" : "EightBit";
}

using host::Arg;
using host::Value;

// A host with the test command library of the parameter's build.
class HostTest : public testing::TestWithParam<host::Build> {
 protected:
  void SetUp() override {
    // These tests check the host's own answers, which strict mode (tested
    // on its own) replaces where the protocol leaves them open.
    host.StrictProtocol(false);
    host.RecordHistory(true);
    ASSERT_TRUE(host.LoadCommands(CommandsPath(GetParam()))) << host.error();
  }
  bool unicode() const { return GetParam() == host::Build::Unicode; }

  host::Host host;
};

}  // namespace hosttest

namespace hosttest {

// Defines `name` as a variable of the value's kind holding it.
inline void DefineValue(host::Host& host, const std::string& name, const host::Value& value) {
  switch (value.kind) {
    case host::VariableKind::Number:
      host.DefineNumber(name, value.number);
      break;
    case host::VariableKind::Character:
      host.DefineText(name, value.text);
      break;
    case host::VariableKind::Binary:
      host.DefineBinary(name, value.bytes);
      break;
    case host::VariableKind::List:
      FAIL() << "lists are defined with DefineList";
      break;
  }
}

inline host::Bytes BytesOf(const std::string& bytes) { return host::Bytes(bytes.begin(), bytes.end()); }

}  // namespace hosttest
