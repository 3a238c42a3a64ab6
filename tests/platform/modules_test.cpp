#include <gtest/gtest.h>

#include <cstring>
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
