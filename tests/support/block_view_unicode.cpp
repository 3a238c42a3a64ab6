#define SOCKWELL_UNICODE 1
#define BLOCK_VIEW_NS unicode
#include "tests/support/block_view.inc"
