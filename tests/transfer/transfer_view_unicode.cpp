#define SOCKWELL_UNICODE 1
#define TRANSFER_VIEW_NS unicode
#include "tests/transfer/transfer_view.inc"
