#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/modules.h"
#include "platform/resources.h"

namespace {

class PlatformModules : public testing::Test {
 protected:
  void SetUp() override {
    module_ = plat::LoadModule(PLATFORM_TEST_MODULE);
    ASSERT_NE(module_, nullptr) << plat::LastModuleError();
  }
  void TearDown() override { plat::UnloadModule(module_); }
  plat::ModuleHandle module_ = nullptr;
};

TEST_F(PlatformModules, SymbolsAndOwnHandleAreFound) {
  using Answer = int (*)();
  auto answer = reinterpret_cast<Answer>(plat::FindSymbol(module_, "TestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(plat::FindSymbol(module_, "NoSuchSymbol"), nullptr);
  EXPECT_FALSE(plat::LastModuleError().empty());

  // A library finds its own handle from one of its addresses, and reads its
  // resources through it.
  plat::ModuleHandle self = plat::ModuleOfAddress(reinterpret_cast<const void*>(answer));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(plat::FindSymbol(self, "TestModuleAnswer"), reinterpret_cast<void*>(answer));
  char16_t text[32];
  EXPECT_EQ(plat::LoadStringResource(self, 1, text, 32), 11);
  EXPECT_EQ(plat::GetPlatformFamily(), plat::PlatformFamily::WindowsNT);
}

TEST_F(PlatformModules, MissingModuleReportsAReason) {
  EXPECT_EQ(plat::LoadModule("/nonexistent/libnothing.so"), nullptr);
  EXPECT_FALSE(plat::LastModuleError().empty());
}

// A copy of the test module in a folder of the test's own, with the modes a
// case gives to the folder and the file.
struct ResidentCase {
  const char* label;
  mode_t folderMode;
  mode_t fileMode;
  plat::ModuleRefusal refusal;
};

const ResidentCase kResidentCases[] = {
    {"owner-only folder and file", 0755, 0644, plat::ModuleRefusal::None},
    {"group-writable file", 0755, 0664, plat::ModuleRefusal::WritableByOthers},
    {"world-writable file", 0755, 0646, plat::ModuleRefusal::WritableByOthers},
    {"world-writable folder", 0777, 0644, plat::ModuleRefusal::WritableByOthers},
    {"sticky world-writable folder", 01777, 0644, plat::ModuleRefusal::WritableByOthers},
    {"group-writable folder", 0775, 0644, plat::ModuleRefusal::WritableByOthers},
};

TEST(PlatformResidentModules, RefusesWhatOthersCanWriteAndKeepsWhatItLoads) {
  for (const ResidentCase& c : kResidentCases) {
    char pattern[] = "/tmp/sockwell-module-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path file = folder / "Library.dll";
    std::filesystem::copy_file(PLATFORM_TEST_MODULE, file);
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    plat::ModuleRefusal refusal = plat::ModuleRefusal::LoadFailed;
    plat::ModuleHandle module = plat::LoadResidentModule(file.c_str(), &refusal);
    EXPECT_EQ(refusal, c.refusal) << c.label;
    if (c.refusal == plat::ModuleRefusal::None) {
      ASSERT_NE(module, nullptr) << c.label << ": " << plat::LastModuleError();
      auto answer = reinterpret_cast<int (*)()>(plat::FindSymbol(module, "TestModuleAnswer"));
      ASSERT_NE(answer, nullptr);
      // Given back, the library stays: its code still answers.
      plat::UnloadModule(module);
      EXPECT_EQ(answer(), 42) << c.label;
      EXPECT_NE(plat::ModuleOfAddress(reinterpret_cast<const void*>(answer)), nullptr) << c.label;
    } else {
      EXPECT_EQ(module, nullptr) << c.label;
      EXPECT_FALSE(plat::LastModuleError().empty()) << c.label;
    }
    std::filesystem::remove_all(folder);
  }
}

TEST(PlatformResidentModules, LoadsOnlyByFullPath) {
  struct {
    const char* label;
    const char* path;
    plat::ModuleRefusal refusal;
  } const cases[] = {
      {"bare name a search path would answer", "libc.so.6", plat::ModuleRefusal::NotFullPath},
      {"relative folder", "lib/Library.dll", plat::ModuleRefusal::NotFullPath},
      {"backslash-joined name", "\\tmp\\Library.dll", plat::ModuleRefusal::NotFullPath},
      {"empty", "", plat::ModuleRefusal::NotFullPath},
      {"missing file", "/nonexistent/Library.dll", plat::ModuleRefusal::NoFile},
      {"a folder, not a file", "/tmp", plat::ModuleRefusal::NoFile},
  };
  for (const auto& c : cases) {
    plat::ModuleRefusal refusal = plat::ModuleRefusal::None;
    EXPECT_EQ(plat::LoadResidentModule(c.path, &refusal), nullptr) << c.label;
    EXPECT_EQ(refusal, c.refusal) << c.label;
  }
  EXPECT_EQ(plat::LoadResidentModule(nullptr), nullptr);
}

struct StringCase {
  const char* label;
  uint32_t id;
  int32_t capacity;
  int32_t copied;
  std::u16string text;
};

const StringCase kStringCases[] = {
    {"whole", 50, 64, 25, u"TCP.Example(a,b):00000001"},
    {"exact fit", 1, 12, 11, u"Test module"},
    {"truncated", 1, 5, 4, u"Test"},
    {"room for the NUL only", 1, 1, 0, u""},
    {"empty string", 51, 8, 0, u""},
    {"missing id", 99, 8, 0, u""},
};

TEST_F(PlatformModules, StringResourcesCopyAtMostCapacityLessOne) {
  for (const StringCase& c : kStringCases) {
    char16_t buffer[70];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(plat::LoadStringResource(module_, c.id, buffer, c.capacity), c.copied) << c.label;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.label;
    EXPECT_EQ(buffer[c.capacity], u'#') << c.label << ": wrote past the capacity";
  }
  char16_t untouched = u'#';
  EXPECT_EQ(plat::LoadStringResource(module_, 1, &untouched, 0), 0);
  EXPECT_EQ(untouched, u'#');
}

TEST_F(PlatformModules, DataResourcesAreFoundByName) {
  const void* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(plat::FindDataResource(module_, "Q7INF", &data, &size));
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(std::memcmp(data, "Q7", 2), 0);
  EXPECT_FALSE(plat::FindDataResource(module_, "NOPE", &data, &size));
}

}  // namespace
