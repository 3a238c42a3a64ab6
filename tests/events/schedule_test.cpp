// TCP.ScheduleProcedure and the procedures run on "RUN PROCEDURE", through
// our host in both builds. The timer posts every 20 ms (its setting), and
// the local clock is set by a time zone of the test's choosing, so a case
// runs at the time of day it names, half a minute before that minute ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "tests/support/block_view.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_system.h"

namespace {

using host::Arg;
using namespace std::chrono_literals;

constexpr int32_t kDay = 86400;

// Sets TZ so that the local time is now hour:minute:30.
void SetClockTo(int hour, int minute) {
  const int64_t utcOfDay = static_cast<int64_t>(std::time(nullptr)) % kDay;
  int64_t offset = utcOfDay - (hour * 3600 + minute * 60 + 30);  // local = UTC - offset
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char zone[64];
  std::snprintf(zone, sizeof zone, "SWT%c%02d:%02d:%02d", sign, static_cast<int>(offset / 3600),
                static_cast<int>(offset / 60 % 60), static_cast<int>(offset % 60));
  testsupport::SetTimeZone(zone);
}

std::tm LocalOf(int64_t seconds) { return testsupport::LocalTimeOf(seconds); }

std::string Clock(int hour, int minute) {
  char text[8];
  std::snprintf(text, sizeof text, "%d:%02d", hour, minute);
  return text;
}

class Schedule : public testsupport::LibraryTest {
 protected:
  void SetUp() override {
    testsupport::UseSettings(directory_.path() / "settings.ini", "[SOFTWARE\\Sockwell\\Sockherald]\nTimerPeriod=20\n");
    LoadBoth();
    ASSERT_EQ(Call("TCP.Idle"), 0);
    runProcedure_ = plat::RegisterMessage("RUN PROCEDURE");
  }
  void TearDown() override { testsupport::ResetTimeZone(); }

  int ScheduleAt(const std::string& name, const std::string& time) {
    return Call("TCP.ScheduleProcedure", {Arg::Text(name), Arg::Text(time)});
  }
  blockview::Schedule View() { return blockview::Of(unicode()).ScheduleOf(host_.NamedPointer("SOCKWELL")); }
  size_t TimerMessages() const {
    size_t count = 0;
    for (uint32_t id : host_.deliveredMessages()) count += id == runProcedure_;
    return count;
  }
  // Pumps until `count` more timer messages have been delivered.
  void PumpTimerMessages(size_t count) {
    const size_t target = TimerMessages() + count;
    ASSERT_TRUE(host_.PumpUntil([&] { return TimerMessages() >= target; }, 30s));
  }

  uint32_t runProcedure_ = 0;
};

struct DueCase {
  const char* label;
  int nowHour, nowMinute;
  int hour, minute;
  int daysLater;  // 0 today, 1 tomorrow
};

TEST_P(Schedule, DueTimeIsTheNextTimeTheClockShowsThatMinute) {
  const DueCase cases[] = {
      {"later today", 0, 5, 23, 59, 0},
      {"passed today, so tomorrow", 23, 59, 0, 0, 1},
      {"the current minute, a few seconds ago", 14, 30, 14, 30, 0},
      {"an earlier minute of this hour", 14, 30, 14, 29, 1},
      {"a later minute of this hour", 14, 30, 14, 31, 0},
  };
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(ScheduleAt("", "0:00"), 0);  // clears the table
    SetClockTo(c.nowHour, c.nowMinute);
    const int64_t before = std::time(nullptr);
    ASSERT_EQ(ScheduleAt("Later", Clock(c.hour, c.minute)), 0);
    const blockview::Schedule schedule = View();
    ASSERT_EQ(schedule.count, 1);
    const int32_t due = schedule.entries[0].dueTime;
    EXPECT_EQ(schedule.entries[0].name, U"Later");
    const std::tm dueParts = LocalOf(due);
    const std::tm nowParts = LocalOf(before);
    EXPECT_EQ(dueParts.tm_hour, c.hour);
    EXPECT_EQ(dueParts.tm_min, c.minute);
    EXPECT_EQ(dueParts.tm_sec, 0);
    // Whole days between the local dates of now and of the due time.
    const int64_t nowDay = (before - (nowParts.tm_hour * 3600 + nowParts.tm_min * 60 + nowParts.tm_sec)) / 60;
    const int64_t dueDay = (due - (dueParts.tm_hour * 3600 + dueParts.tm_min * 60)) / 60;
    EXPECT_EQ((dueDay - nowDay) / (kDay / 60), c.daysLater);
  }
}

TEST_P(Schedule, ProceduresDueTogetherRunOnOneTimerMessageInTableOrder) {
  SetClockTo(10, 15);
  std::vector<size_t> seenAt;
  host_.RegisterProcedure("First", [&] { seenAt.push_back(TimerMessages()); });
  host_.RegisterProcedure("Second", [&] { seenAt.push_back(TimerMessages()); });
  ASSERT_EQ(ScheduleAt("Tomorrow", "10:14"), 0);
  ASSERT_EQ(ScheduleAt("First", "10:15"), 0);
  ASSERT_EQ(ScheduleAt("Second", "10:15"), 0);
  ASSERT_TRUE(host_.PumpUntil([&] { return seenAt.size() == 2; }, 30s));
  EXPECT_EQ(host_.procedureCalls(), (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(seenAt[0], seenAt[1]) << "both ran on the same message";
  PumpTimerMessages(3);
  EXPECT_EQ(host_.procedureCalls().size(), 2u) << "each ran once";
  const blockview::Schedule schedule = View();
  EXPECT_EQ(schedule.count, 1);
  EXPECT_EQ(schedule.entries[0].name, U"Tomorrow") << "the entry not due waits";
  EXPECT_EQ(schedule.entries[1].dueTime, 0);
  EXPECT_EQ(schedule.entries[1].name, U"");
  EXPECT_EQ(schedule.entries[2].dueTime, 0);
}

TEST_P(Schedule, ProcedureThatSchedulesItselfForTomorrowKeepsTheNewEntry) {
  SetClockTo(8, 0);
  int runs = 0;
  int again = -1;
  host_.RegisterProcedure("Daily", [&] {
    ++runs;
    again = ScheduleAt("Daily", "7:59");
  });
  ASSERT_EQ(ScheduleAt("Daily", "8:00"), 0);
  ASSERT_TRUE(host_.PumpUntil([&] { return runs == 1; }, 30s));
  EXPECT_EQ(again, 0);
  PumpTimerMessages(3);
  EXPECT_EQ(runs, 1);
  const blockview::Schedule schedule = View();
  ASSERT_EQ(schedule.count, 1);
  EXPECT_EQ(schedule.entries[0].name, U"Daily");
  EXPECT_GT(schedule.entries[0].dueTime, std::time(nullptr) + kDay - 120);
}

TEST_P(Schedule, TableHoldsTwentyFourAndAnEmptyNameAtMidnightClearsIt) {
  SetClockTo(12, 0);
  for (int i = 0; i < 24; ++i) ASSERT_EQ(ScheduleAt("P" + std::to_string(i), "23:00"), 0) << i;
  EXPECT_EQ(ScheduleAt("Extra", "23:00"), 5);
  EXPECT_EQ(View().count, 24);
  // The clear is not refused by a full table.
  ASSERT_EQ(ScheduleAt("", "0:00"), 0);
  blockview::Schedule schedule = View();
  EXPECT_EQ(schedule.count, 0);
  for (const blockview::Entry& entry : schedule.entries) {
    EXPECT_EQ(entry.dueTime, 0);
    EXPECT_EQ(entry.name, U"");
  }
  // An empty name at another time is stored like any name.
  ASSERT_EQ(ScheduleAt("", "0:01"), 0);
  schedule = View();
  EXPECT_EQ(schedule.count, 1);
  EXPECT_NE(schedule.entries[0].dueTime, 0);
}

TEST_P(Schedule, NameIsCutTo63CharactersAndKeptAsHostText) {
  SetClockTo(12, 0);
  const std::u32string longName(70, U'n');
  ASSERT_EQ(Call("TCP.ScheduleProcedure", {Arg::Text(longName), Arg::Text("13:00")}), 0);
  const std::u32string wide = U"Proc\u00e9\u4e2d";
  ASSERT_EQ(Call("TCP.ScheduleProcedure", {Arg::Text(wide), Arg::Text("13:00")}), 0);
  const blockview::Schedule schedule = View();
  EXPECT_EQ(schedule.entries[0].name, std::u32string(63, U'n'));
  // The 8-bit build's host hands over the low 8 bits of each character.
  EXPECT_EQ(schedule.entries[1].name, unicode() ? wide : std::u32string(U"Proc\u00e9\u002d"));
}

TEST_P(Schedule, TooFewParametersGive3) {
  EXPECT_EQ(Call("TCP.ScheduleProcedure", {Arg::Text("P")}), 3);
  EXPECT_EQ(View().count, 0);
}

class ScheduleWithoutHandler : public testsupport::LibraryTest {};

TEST_P(ScheduleWithoutHandler, CommandNeedsTheEventHandler) {
  LoadCommands();
  EXPECT_EQ(Call("TCP.ScheduleProcedure", {Arg::Text("P"), Arg::Text("12:00")}), 7);
}

INSTANTIATE_BOTH_BUILDS(Schedule);
INSTANTIATE_BOTH_BUILDS(ScheduleWithoutHandler);

}  // namespace
