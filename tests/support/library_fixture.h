// Shared set-up of the tests that drive the real libraries through our host:
// library paths by build, a fixture parameterised over the two builds, a
// temporary working directory and a settings file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "platform/modules.h"
#include "tests/support/test_system.h"

namespace testsupport {

inline std::string LibraryPath(const std::string& base, host::Build build) {
  return std::string(SOCKWELL_LIBRARY_DIR) + "/" +
         plat::LibraryFileName(base + (build == host::Build::Unicode ? "U" : ""));
}
inline std::string CommandLibrary(host::Build build) { return LibraryPath("Sockwell", build); }
inline std::string EventHandler(host::Build build) { return LibraryPath("Sockherald", build); }

inline std::string BuildName(const testing::TestParamInfo<host::Build>& info) {
  return info.param == host::Build::Unicode ? "Unicode" : "EightBit";
}

// A fresh directory that becomes the current directory for the test.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    path_ = MakeTemporaryFolder("sockwell-test-");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Writes a settings file and points SOCKWELL_SETTINGS at it.
inline void UseSettings(const std::filesystem::path& file, const std::string& content) {
  std::ofstream(file) << content;
  SetEnvironment("SOCKWELL_SETTINGS", file.string());
}

// A host with the libraries of one build; each test case runs in its own
// process, so each has the one host of its process.
class LibraryTest : public testing::TestWithParam<host::Build> {
 protected:
  // The tests read what the host kept of the calls (procedures, messages,
  // message boxes).
  LibraryTest() { host_.RecordHistory(true); }
  host::Build build() const { return GetParam(); }
  bool unicode() const { return GetParam() == host::Build::Unicode; }
  void LoadCommands() { ASSERT_TRUE(host_.LoadCommands(CommandLibrary(build()))) << host_.error(); }
  void LoadHandler() { ASSERT_TRUE(host_.LoadHandler(EventHandler(build()))) << host_.error(); }
  void LoadBoth() {
    LoadHandler();
    LoadCommands();
  }
  int Call(const std::string& command, const std::vector<host::Arg>& args = {}, double preset = -12345) {
    host::CallResult result = host_.Call(command, args, preset);
    return result.code();
  }

  TemporaryDirectory directory_;
  host::Host host_;
};

#define INSTANTIATE_BOTH_BUILDS(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Builds, suite, testing::Values(host::Build::EightBit, host::Build::Unicode), \
                           testsupport::BuildName)

}  // namespace testsupport
