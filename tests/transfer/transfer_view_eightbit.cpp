#define TRANSFER_VIEW_NS eightbit
#include "tests/transfer/transfer_view.inc"
