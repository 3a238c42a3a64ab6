// The listener thread of a net-service session: a listening socket made
// through the discovery libraries, announced as a net service, whose
// accepted connections go into the session's records like a TCP server's.
#pragma once

namespace net {

// The thread's body, started by StartListenerThread for a session made
// with netService? once TCP.OpenServer has made its records; the argument
// is the session. The discovery libraries are bound (TCP.NewSession with
// netService? required it). The thread alone makes and releases the
// session's acceptSocket, listenAddress, acceptSource and netService, each
// once, after its run loop has ended and before it lowers the counts the
// session's close waits for.
void NetServiceThread(void* argument);

}  // namespace net
