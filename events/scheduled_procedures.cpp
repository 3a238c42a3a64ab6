// Scheduled procedures due on "RUN PROCEDURE", run on the host's main
// thread, where TCP.ScheduleProcedure fills the table too.
#include <algorithm>
#include <cstddef>

#include "events/events.h"
#include "frame/host_values.h"
#include "frame/shared_state.h"
#include "platform/threads.h"

namespace events {

void RunDueProcedures(frame::SharedState* state) {
  for (frame::ScheduledProcedure& entry : state->scheduled) {
    if (entry.dueTime == 0) continue;
    // Read for every entry: a procedure run before this one may have taken
    // long enough for the next one to fall due.
    if (!(entry.dueTime < plat::CalendarTime())) continue;
    constexpr size_t kNameUnits = sizeof entry.procedureName / sizeof entry.procedureName[0];
    frame::HostChar name[kNameUnits];
    std::copy(std::begin(entry.procedureName), std::end(entry.procedureName), name);
    name[kNameUnits - 1] = 0;
    // Freed before the call: the procedure may schedule itself again, and
    // its new entry waits for its own time.
    entry.dueTime = 0;
    std::fill(std::begin(entry.procedureName), std::end(entry.procedureName), frame::HostChar(0));
    if (state->scheduledCount > 0) --state->scheduledCount;
    frame::CallProcedure(name);
  }
}

}  // namespace events
