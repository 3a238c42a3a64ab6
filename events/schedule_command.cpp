// TCP.ScheduleProcedure: a procedure name and the calendar time at which it
// falls due, stored in the shared block's schedule. The command library
// fills the table; the event handler runs it (scheduled_procedures.cpp).
// Both sides run on the host's main thread, so the table takes no lock.
#include <algorithm>
#include <cstdint>

#include "events/commands.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "platform/threads.h"

namespace events {

namespace {

constexpr int kMaxNameCharacters = 63;

void ClearSchedule(frame::SharedState* state) {
  for (frame::ScheduledProcedure& entry : state->scheduled) {
    entry.dueTime = 0;
    std::fill(std::begin(entry.procedureName), std::end(entry.procedureName), frame::HostChar(0));
  }
  state->scheduledCount = 0;
}

// The next time the clock shows hour:minute:00: today, or tomorrow when that
// minute of today has passed. The current minute itself counts as not yet
// passed, so it gives a time a few seconds ago and runs at the next timer.
int64_t NextTimeOfDay(int16_t hour, int16_t minute) {
  plat::LocalTimeParts due = plat::LocalTimeOf(plat::CalendarTime());
  if (due.hour > hour || (due.hour == hour && due.minute > minute)) due.day += 1;
  due.hour = hour;
  due.minute = minute;
  due.second = 0;
  return plat::CalendarTimeOfLocal(due);
}

frame::ReturnCode Schedule(frame::SharedState* state) {
  if (frame::GetParamCount() < 2) return frame::kBadParameter;
  const frame::TimeOfDay time = frame::GetParamTime(frame::ParamRef(2));
  frame::HostChar name[kMaxNameCharacters + 1];
  frame::GetParamHostText(frame::ParamRef(1), kMaxNameCharacters, name);
  // The clear stores nothing, so a full table does not refuse it: it is the
  // one way host code has to empty a table that is full.
  if (name[0] == 0 && time.hour + time.minute == 0) {
    ClearSchedule(state);
    return frame::kDone;
  }
  if (state->scheduledCount >= frame::kScheduledCount) return frame::kScheduleFull;
  const int64_t due = NextTimeOfDay(time.hour, time.minute);
  for (frame::ScheduledProcedure& entry : state->scheduled) {
    if (entry.dueTime != 0) continue;
    std::fill(std::begin(entry.procedureName), std::end(entry.procedureName), frame::HostChar(0));
    std::copy(std::begin(name), std::end(name), entry.procedureName);
    // The table keeps 32-bit calendar seconds; 0 marks a free entry, so a
    // time the platform cannot represent is kept as the earliest one.
    entry.dueTime = due > 0 && due <= INT32_MAX ? static_cast<int32_t>(due) : 1;
    ++state->scheduledCount;
    return frame::kDone;
  }
  // A count that says there is room and no free entry: nothing is stored.
  return frame::kDone;
}

}  // namespace

frame::ReturnCode ScheduleProcedureCommand() {
  frame::SharedState* state = frame::sharedState.load();
  return state ? Schedule(state) : frame::kNotAttached;
}

}  // namespace events
