#define SOCKWELL_UNICODE 1
#define SERVER_VIEW_NS unicode
#include "tests/net/server_view.inc"
