#include "platform/settings.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "tests/support/test_system.h"

namespace {

constexpr const char* kTcpip = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// Begins with a UTF-8 byte-order mark, as files saved by some editors do.
constexpr const char* kStore =
    "\xEF\xBB\xBF[SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters]\n"
    "; a comment\n"
    "# another comment\n"
    "\n"
    "DhcpNameServer=127.0.0.1\n"
    "  Padded Name  =   spaced value  \r\n"
    "Empty=\n"
    "; Hidden=commented out\n"
    "[  SOFTWARE\\Apple Inc.\\Apple Application Support  ]\n"
    "InstallDir=/opt/apple\n";

class PlatformSettings : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = testsupport::MakeTemporaryFolder("platform_settings_");
    ASSERT_FALSE(folder_.empty());
    path_ = folder_ + testsupport::PathSeparator() + "store.ini";
    std::FILE* file = testsupport::OpenBySystemName(path_, "w");
    ASSERT_NE(file, nullptr);
    std::fputs(kStore, file);
    std::fclose(file);
    testsupport::SetEnvironment(plat::kSettingsVariable, path_);
  }
  void TearDown() override {
    testsupport::UnsetEnvironment(plat::kSettingsVariable);
    testsupport::RemoveFolder(folder_);
  }
  std::string folder_;
  std::string path_;
};

struct LookupCase {
  const char* label;
  const char* key;
  const char* valueName;
  bool found;
  const char* value;
};

const LookupCase kLookups[] = {
    {"exact", kTcpip, "DhcpNameServer", true, "127.0.0.1"},
    {"key and name in other case", "system\\currentcontrolset\\services\\TCPIP\\parameters", "dhcpnameserver", true,
     "127.0.0.1"},
    {"whitespace trimmed", kTcpip, "Padded Name", true, "spaced value"},
    {"empty value", kTcpip, "Empty", true, ""},
    {"section name trimmed", "SOFTWARE\\Apple Inc.\\Apple Application Support", "InstallDir", true, "/opt/apple"},
    {"commented out", kTcpip, "Hidden", false, nullptr},
    {"value of another key", kTcpip, "InstallDir", false, nullptr},
    {"missing value", kTcpip, "NameServer", false, nullptr},
    {"missing key", "SYSTEM\\Nowhere", "DhcpNameServer", false, nullptr},
};

TEST_F(PlatformSettings, LookupTable) {
  for (const LookupCase& lookup : kLookups) {
    std::string value = "untouched";
    EXPECT_EQ(plat::ReadSetting(lookup.key, lookup.valueName, &value), lookup.found) << lookup.label;
    if (lookup.found) {
      EXPECT_EQ(value, lookup.value) << lookup.label;
    }
  }
}

// All the lookups in one reading give the answers of one lookup each.
TEST_F(PlatformSettings, SeveralLookupsInOneReading) {
  std::vector<plat::SettingLookup> lookups;
  for (const LookupCase& lookup : kLookups) lookups.push_back({lookup.key, lookup.valueName});
  plat::ReadSettings(lookups.data(), lookups.size());
  for (size_t i = 0; i < lookups.size(); ++i) {
    EXPECT_EQ(lookups[i].found, kLookups[i].found) << kLookups[i].label;
    EXPECT_EQ(lookups[i].value, kLookups[i].found ? kLookups[i].value : "") << kLookups[i].label;
  }
  testsupport::UnsetEnvironment(plat::kSettingsVariable);
  plat::ReadSettings(lookups.data(), lookups.size());
  for (const plat::SettingLookup& lookup : lookups) EXPECT_FALSE(lookup.found) << lookup.valueName;
}

// A key in two sections: the first value wins, in both forms of lookup.
TEST_F(PlatformSettings, FirstValueWins) {
  std::FILE* file = testsupport::OpenBySystemName(path_, "w");
  std::fputs("[A]\nx=1\n[B]\nx=2\n[a]\nx=3\ny=4", file);  // no newline at the end
  std::fclose(file);
  std::string value;
  EXPECT_TRUE(plat::ReadSetting("a", "x", &value));
  EXPECT_EQ(value, "1");
  plat::SettingLookup lookups[] = {{"A", "X"}, {"b", "x"}, {"A", "y"}};
  plat::ReadSettings(lookups, 3);
  EXPECT_EQ(lookups[0].value, "1");
  EXPECT_EQ(lookups[1].value, "2");
  EXPECT_EQ(lookups[2].value, "4");
}

// Without the variable, Windows reads the registry under
// HKEY_LOCAL_MACHINE, key and value names without regard to case.
TEST_F(PlatformSettings, WithoutTheVariableWindowsReadsTheRegistry) {
  const std::string key = "SOFTWARE\\Sockwell Platform Test";
  if (!testsupport::WriteRegistryText(key, "Server", "10.0.0.53")) GTEST_SKIP() << "this system has no registry";
  testsupport::UnsetEnvironment(plat::kSettingsVariable);
  std::string value;
  EXPECT_TRUE(plat::ReadSetting("software\\sockwell platform test", "SERVER", &value));
  EXPECT_EQ(value, "10.0.0.53");
  EXPECT_FALSE(plat::ReadSetting(key, "Missing", &value));
  // The file, when named, is the store instead.
  testsupport::SetEnvironment(plat::kSettingsVariable, path_);
  EXPECT_FALSE(plat::ReadSetting(key, "Server", &value));
  EXPECT_TRUE(testsupport::RemoveRegistryKey(key));
}

// The store's stamp once it is settled; bounded (10 s), a failure when
// it never settles.
plat::SettingsStamp SettledStamp() {
  plat::SettingsStamp stamp = plat::ReadSettingsStamp();
  for (int i = 0; i < 100 && !stamp.settled; ++i) {
    plat::SleepMilliseconds(100);
    stamp = plat::ReadSettingsStamp();
  }
  EXPECT_TRUE(stamp.settled);
  return stamp;
}

TEST_F(PlatformSettings, StampFollowsTheStore) {
  const plat::SettingsStamp settled = SettledStamp();
  EXPECT_EQ(settled.store, path_);
  EXPECT_EQ(plat::ReadSettingsStamp(), settled) << "a store left alone keeps its stamp";

  // An edit in place that keeps the size: another stamp.
  std::string edited = kStore;
  edited[edited.find("127.0.0.1")] = '7';
  std::FILE* file = testsupport::OpenBySystemName(path_, "w");
  ASSERT_NE(file, nullptr);
  std::fputs(edited.c_str(), file);
  std::fclose(file);
  EXPECT_NE(plat::ReadSettingsStamp(), settled);

#ifndef _WIN32
  // Changed "later than now" (a change time set ahead): it could change
  // again within its stamp, so it is not settled.
  timespec ahead[2] = {{0, UTIME_OMIT}, {time(nullptr) + 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), ahead, 0), 0);
  EXPECT_FALSE(plat::ReadSettingsStamp().settled);
#endif

  // No store and a missing file: stamps of their own; a missing file is
  // settled.
  const std::string missing = path_ + ".missing";
  testsupport::SetEnvironment(plat::kSettingsVariable, missing);
  const plat::SettingsStamp absent = plat::ReadSettingsStamp();
  EXPECT_TRUE(absent.settled);
  EXPECT_EQ(absent.store, missing);
  testsupport::UnsetEnvironment(plat::kSettingsVariable);
  const plat::SettingsStamp none = plat::ReadSettingsStamp();
  // Without the file, Windows reads the registry, whose changes have no
  // stamp here: never settled there, so that it is read again.
  EXPECT_EQ(none.settled, !testsupport::RunningOnWindows());
  EXPECT_TRUE(none.store.empty());
  EXPECT_NE(none, absent);
}

TEST_F(PlatformSettings, NoVariableOrNoFileIsNotFound) {
  std::string value;
  testsupport::UnsetEnvironment(plat::kSettingsVariable);
  EXPECT_FALSE(plat::ReadSetting(kTcpip, "DhcpNameServer", &value));
  testsupport::SetEnvironment(plat::kSettingsVariable, path_ + ".missing");
  EXPECT_FALSE(plat::ReadSetting(kTcpip, "DhcpNameServer", &value));
}

}  // namespace
