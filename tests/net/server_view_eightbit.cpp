#define SERVER_VIEW_NS eightbit
#include "tests/net/server_view.inc"
