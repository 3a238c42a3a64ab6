// The libraries' resources as a host reads them from the module handle: on
// Windows the DLLs' own PE resources (LoadStringW, FindResourceW), on Linux
// the libraries' tables. The command table in string resources 50-107 and
// nothing around it, the event handler's name in string 1, and each
// library's 16-byte "Q7INF" kind, in both builds; and the host telling the
// build and the commands from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/modules.h"
#include "platform/resources.h"
#include "tests/support/command_rows.h"
#include "tests/support/library_fixture.h"

namespace {

using testsupport::CommandRow;
using testsupport::kCommandRows;

class LibraryResources : public testsupport::LibraryTest {
 protected:
  void TearDown() override {
    if (module_ != nullptr) plat::UnloadModule(module_);
  }
  plat::ModuleHandle Open(const std::string& path) {
    module_ = plat::LoadModule(path.c_str());
    EXPECT_NE(module_, nullptr) << path << ": " << plat::LastModuleError();
    return module_;
  }
  std::u16string String(uint32_t id) const {
    char16_t units[1024];
    const int32_t count = plat::LoadStringResource(module_, id, units, 1024);
    return std::u16string(units, count > 0 ? static_cast<size_t>(count) : 0);
  }
  // The kind resource as its 16 bytes; empty when missing.
  std::string Kind() const {
    const void* data = nullptr;
    uint32_t size = 0;
    if (!plat::FindDataResource(module_, "Q7INF", &data, &size) || data == nullptr) return {};
    return std::string(static_cast<const char*>(data), size);
  }
  std::string ExpectedKind(const char* kind, size_t length) const {
    std::string bytes(16, '\0');
    bytes[0] = unicode() ? 'U' : '7';
    std::memcpy(&bytes[1], kind, length);
    return bytes;
  }

  plat::ModuleHandle module_ = nullptr;
};

TEST_P(LibraryResources, CommandLibraryHoldsTheCommandTableAndItsKind) {
  ASSERT_NE(Open(testsupport::CommandLibrary(build())), nullptr);
  for (const CommandRow& row : kCommandRows)
    EXPECT_EQ(String(static_cast<uint32_t>(49 + row.number)), std::u16string(row.text)) << "command " << row.number;
  EXPECT_EQ(String(49), u"") << "nothing before command 1";
  EXPECT_EQ(String(108), u"") << "nothing after command 58";
  EXPECT_EQ(Kind(), ExpectedKind("CMD2", 4));
  // Names of resources compare without case, as the system's do.
  const void* data = nullptr;
  uint32_t size = 0;
  EXPECT_TRUE(plat::FindDataResource(module_, "q7inf", &data, &size));
  EXPECT_FALSE(plat::FindDataResource(module_, "Q7INFO", &data, &size));
}

TEST_P(LibraryResources, EventHandlerHoldsItsNameAndKind) {
  ASSERT_NE(Open(testsupport::EventHandler(build())), nullptr);
  EXPECT_EQ(String(1), u"Sockherald");
  EXPECT_EQ(String(2), u"");
  EXPECT_EQ(Kind(), ExpectedKind("EVH\x01", 4));
}

TEST_P(LibraryResources, TheHostTellsBuildAndCommandsFromThem) {
  LoadBoth();
  EXPECT_EQ(host_.commandsBuild(), build());
  EXPECT_EQ(host_.handlerBuild(), build());
  ASSERT_EQ(host_.commands().size(), std::size(kCommandRows));
  EXPECT_EQ(host_.CommandNumber("TCP.Version"), 58);
  EXPECT_EQ(host_.CommandNumber("AboutSockwell"), 1);
}

INSTANTIATE_BOTH_BUILDS(LibraryResources);

}  // namespace
