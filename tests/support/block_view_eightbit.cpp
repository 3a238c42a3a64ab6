#define BLOCK_VIEW_NS eightbit
#include "tests/support/block_view.inc"
