// The record's transition table and the rules of its counters, on records
// of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "frame/record_life.h"

namespace {

using frame::Allows;
using frame::RecordEvent;

constexpr int32_t kStates[] = {frame::Closed,  frame::Dispatched, frame::Listen, frame::Active,   frame::DataWaiting,
                               frame::Sending, frame::Abort,      frame::Reset,  frame::Shutdown, frame::Reading};

TEST(RecordLife, EveryEventHasOneRow) {
  for (int event = 0; event <= static_cast<int>(RecordEvent::Close); ++event) {
    int rows = 0;
    for (const frame::RecordTransition& row : frame::kRecordTransitions)
      if (row.event == static_cast<RecordEvent>(event)) ++rows;
    EXPECT_EQ(rows, 1) << "event " << event;
  }
}

// A few of the rules the record's life rests on, as the table states them.
TEST(RecordLife, TheTableKeepsTheRoadOfARequest) {
  struct Case {
    RecordEvent event;
    int32_t from, to;
    bool allowed;
  } cases[] = {
      {RecordEvent::Accept, frame::Closed, frame::Active, true},
      {RecordEvent::Accept, frame::Active, frame::Active, false},  // a record in use is not free
      {RecordEvent::HandToDispatch, frame::Active, frame::DataWaiting, true},
      {RecordEvent::Dispatch, frame::DataWaiting, frame::Dispatched, true},
      {RecordEvent::Dispatch, frame::Closed, frame::Dispatched, false},
      {RecordEvent::Dispatch, frame::Active, frame::Dispatched, false},
      {RecordEvent::BeginSend, frame::Dispatched, frame::Sending, true},
      {RecordEvent::BeginSend, frame::Closed, frame::Sending, false},  // a send never revives a record
      {RecordEvent::EndSend, frame::Sending, frame::Closed, true},
      {RecordEvent::EndSend, frame::Sending, frame::Active, true},
      {RecordEvent::EndSend, frame::Sending, frame::DataWaiting, false},
      {RecordEvent::GiveBack, frame::Reset, frame::Closed, true},
      {RecordEvent::GiveBack, frame::DataWaiting, frame::Closed, false},  // handed on already
      {RecordEvent::Refuse, frame::Dispatched, frame::Closed, true},
      {RecordEvent::Break, frame::Sending, frame::Reset, true},
      {RecordEvent::Break, frame::Sending, frame::Active, false},
      {RecordEvent::Close, frame::Reading, frame::Closed, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Allows(c.event, c.from, c.to), c.allowed)
        << "event " << static_cast<int>(c.event) << " from " << c.from << " to " << c.to;
}

TEST(RecordLife, AMoveStoresTheStateItsRowAllows) {
  auto record = std::make_unique<frame::Connection>();
  for (const frame::RecordTransition& row : frame::kRecordTransitions)
    for (int32_t from : kStates)
      for (int32_t to : kStates) {
        if (!Allows(row.event, from, to)) continue;
        record->state.store(from);
        frame::MoveRecord(*record, row.event, to);
        EXPECT_EQ(record->state.load(), to);
      }
}

TEST(RecordLifeDeathTest, AMoveFromAStateItsRowDoesNotNameStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto record = std::make_unique<frame::Connection>();
  record->state.store(frame::Closed);
  EXPECT_DEATH(frame::MoveRecord(*record, RecordEvent::Dispatch, frame::Dispatched), "Allows");
  record->state.store(frame::DataWaiting);
  EXPECT_DEATH(frame::MoveRecord(*record, RecordEvent::HandToDispatch, frame::DataWaiting), "Allows");
}

TEST(RecordLife, AConditionalMoveLeavesARecordTheOwnerMovedOn) {
  auto record = std::make_unique<frame::Connection>();
  record->state.store(frame::Active);
  EXPECT_FALSE(frame::MoveRecordIf(*record, RecordEvent::Defer, frame::Dispatched, frame::Sending));
  EXPECT_EQ(record->state.load(), frame::Active);
  record->state.store(frame::Dispatched);
  EXPECT_TRUE(frame::MoveRecordIf(*record, RecordEvent::Defer, frame::Dispatched, frame::Sending));
  EXPECT_EQ(record->state.load(), frame::Sending);
}

TEST(RecordLife, ThePeakNeverFallsBelowARaise) {
  struct Case {
    int32_t peak, seen, after;
  } cases[] = {{0, 3, 3}, {5, 3, 5}, {5, 5, 5}, {2, 9, 9}};
  for (const Case& c : cases) {
    frame::Counter peak{c.peak};
    frame::RaisePeak(peak, c.seen);
    EXPECT_EQ(peak.load(), c.after) << c.peak << " seen " << c.seen;
  }
}

// A receive thread raises busyCount and busyPeak twice while the dispatch
// notes the count it saw a moment ago: the peak ends at the second raise,
// never at the older, lower count the dispatch saw. Round after round, the
// two threads start each one together.
TEST(RecordLife, NoRaiseIsLostToTheDispatchsNote) {
  auto session = std::make_unique<frame::Session>();
  constexpr int32_t kRounds = 20000;
  std::atomic<int32_t> round{0};
  std::atomic<int32_t> noted{-1};
  int32_t lost = 0;
  std::thread noter([&] {
    for (int32_t r = 0; r < kRounds; ++r) {
      while (round.load(std::memory_order_acquire) != r) {
      }
      frame::NotePeak(*session);
      noted.store(r, std::memory_order_release);
    }
  });
  for (int32_t r = 0; r < kRounds; ++r) {
    session->busyCount = 0;
    session->busyPeak = 0;
    round.store(r, std::memory_order_release);
    frame::CountBusy(*session);
    frame::CountBusy(*session);
    while (noted.load(std::memory_order_acquire) != r) {
    }
    if (session->busyPeak.load() != 2) ++lost;
  }
  noter.join();
  EXPECT_EQ(lost, 0) << "rounds whose raise the note undid";
}

}  // namespace
