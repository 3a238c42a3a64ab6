// The deadline settings as the store gives them, and the time left of a
// budget across the tick count's wrap.
#include "transfer/deadlines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/settings.h"
#include "tests/support/test_system.h"

namespace {

class DeadlineSettings : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = testsupport::MakeTemporaryFolder("deadline_settings_");
    ASSERT_FALSE(folder_.empty());
    path_ = folder_ + testsupport::PathSeparator() + "settings.ini";
  }
  void TearDown() override {
    testsupport::UnsetEnvironment(plat::kSettingsVariable);
    testsupport::RemoveFolder(folder_);
  }
  transfer::ConnectionDeadlines Read(const std::string& lines) {
    std::FILE* file = std::fopen(path_.c_str(), "w");
    std::fputs(("[SOFTWARE\\Sockwell]\n" + lines).c_str(), file);
    std::fclose(file);
    testsupport::SetEnvironment(plat::kSettingsVariable, path_);
    return transfer::ReadConnectionDeadlines();
  }
  std::string folder_;
  std::string path_;
};

TEST_F(DeadlineSettings, ValuesInRangeAreTakenAndOthersGiveTheDefaultOrTheBound) {
  struct Case {
    const char* label;
    const char* value;
    uint32_t expected;
  };
  const Case cases[] = {
      {"a value", "1500", 1500},
      {"the least", "1", 1},
      {"over the bound", "99999999", transfer::kMaxDeadlineMs},
      {"more digits than any number", "99999999999999999999", 0},
      {"zero", "0", 0},
      {"negative", "-5", 0},
      {"not a number", "soon", 0},
      {"a number and more", "15s", 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string v = c.value;
    const transfer::ConnectionDeadlines d =
        Read("HandshakeTimeoutMs=" + v + "\nHeadTimeoutMs=" + v + "\nBodyTimeoutMs=" + v + "\n");
    EXPECT_EQ(d.handshakeMs, c.expected ? c.expected : transfer::kDefaultHandshakeTimeoutMs);
    EXPECT_EQ(d.headMs, c.expected ? c.expected : transfer::kDefaultHeadTimeoutMs);
    EXPECT_EQ(d.bodyMs, c.expected ? c.expected : transfer::kDefaultBodyTimeoutMs);
  }
  const transfer::ConnectionDeadlines none = Read("");
  EXPECT_EQ(none.handshakeMs, 10000u);
  EXPECT_EQ(none.headMs, 60000u);
  EXPECT_EQ(none.bodyMs, 60000u);
}

TEST(DeadlineClock, TimeLeftCountsAcrossTheWrap) {
  EXPECT_EQ(transfer::MillisecondsLeft(1000, 500, 1200), 300u);
  EXPECT_EQ(transfer::MillisecondsLeft(1000, 500, 1500), 0u);
  EXPECT_EQ(transfer::MillisecondsLeft(1000, 500, 9000), 0u);
  EXPECT_EQ(transfer::MillisecondsLeft(0xFFFFFF00u, 1000, 0x00000010u), 1000u - 0x110u);
  EXPECT_EQ(transfer::MillisecondsLeft(0xFFFFFF00u, 100, 0x00000010u), 0u);
}

}  // namespace
