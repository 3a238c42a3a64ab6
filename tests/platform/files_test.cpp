#include "platform/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_system.h"

namespace {

TEST(PlatformFiles, Latin1NamesBecomeUtf8) {
  EXPECT_EQ(plat::NativeFileName("plain.txt"), "plain.txt");
  EXPECT_EQ(plat::NativeFileName("caf\xE9.log"), "caf\xC3\xA9.log");
  EXPECT_EQ(plat::NativeFileName("\xFF"), "\xC3\xBF");
}

TEST(PlatformFiles, StreamOpensAndRemovesByLatin1Name) {
  const std::string folder = testsupport::MakeTemporaryFolder("platform_files_");
  ASSERT_FALSE(folder.empty());
  const std::string latin1 = folder + testsupport::PathSeparator() + "caf\xE9.txt";

  std::FILE* out = plat::OpenFileStream(latin1.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("hello", out);
  std::fclose(out);

  // The file is under the name any other program finds it by.
  std::FILE* in = testsupport::OpenBySystemName(folder + testsupport::PathSeparator() + "caf\xC3\xA9.txt", "rb");
  ASSERT_NE(in, nullptr);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text - 1, in), 5u);
  std::fclose(in);
  EXPECT_STREQ(text, "hello");

  EXPECT_TRUE(plat::RemoveFile(latin1.c_str()));
  EXPECT_FALSE(plat::RemoveFile(latin1.c_str()));
  EXPECT_EQ(plat::OpenFileStream(latin1.c_str(), "rb"), nullptr);
  testsupport::RemoveFolder(folder);
}

}  // namespace
