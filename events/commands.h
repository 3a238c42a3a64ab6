// The one command of the event handler's subsystem that the command library
// carries: it fills the schedule the event handler runs.
#pragma once

namespace events {

void ScheduleProcedureCommand();  // 34 TCP.ScheduleProcedure

}  // namespace events
