// Scheduled procedures due on "RUN PROCEDURE". The schedule is filled by
// TCP.ScheduleProcedure, which this build does not have yet.
#include "events/events.h"

namespace events {

void RunDueProcedures(frame::SharedState*) {}

}  // namespace events
