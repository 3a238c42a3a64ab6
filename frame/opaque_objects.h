// The objects the records hold for the layers above, by name only: the
// frame carries the pointers and never looks inside. Each is defined by
// the code that makes and frees it.
#pragma once

namespace frame {

// A session's TLS context (the engine's Context, tls/engine.h).
struct TlsContext;
// One connection's TLS object and its lock (the engine's Channel).
struct TlsChannel;

}  // namespace frame
