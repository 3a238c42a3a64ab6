#define RECORD_VIEW_NS eightbit
#include "tests/net/record_view.inc"
