#define SOCKWELL_UNICODE 1
#define SCHEDULE_VIEW_NS unicode
#include "tests/events/schedule_view.inc"
