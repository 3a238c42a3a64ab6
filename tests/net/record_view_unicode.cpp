#define SOCKWELL_UNICODE 1
#define RECORD_VIEW_NS unicode
#include "tests/net/record_view.inc"
