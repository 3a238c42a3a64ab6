// The one command of the event handler's subsystem that the command library
// carries: it fills the schedule the event handler runs.
#pragma once

#include "frame/return_codes.h"

namespace events {

frame::ReturnCode ScheduleProcedureCommand();  // 34 TCP.ScheduleProcedure

}  // namespace events
