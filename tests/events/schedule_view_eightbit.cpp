#define SCHEDULE_VIEW_NS eightbit
#include "tests/events/schedule_view.inc"
