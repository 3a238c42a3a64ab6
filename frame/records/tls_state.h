// The TLS parts of the records: a session's context and settings, a
// connection's object. Parts of the session and connection records
// (frame/shared_state.h); the objects are the TLS engine's, by name only
// (frame/opaque_objects.h).
#pragma once

#include <cstdint>

#include "frame/opaque_objects.h"
#include "frame/records/flags.h"

namespace frame {

struct SessionTls {
  // Set by the host's thread, read by the receive threads.
  Flag enabled, ready, certificateLoaded, keyLoaded;
  // Made by the host's thread before the server opens; freed after its
  // threads end.
  TlsContext* context;
};

// Set by the thread that makes the TLS object (before it uses it); every
// call on the object is made under the object's own lock.
struct ConnectionTls {
  Flag secure;
  TlsContext* context;  // the session's, not owned
  TlsChannel* channel;  // owned; freed by whoever closes the record
};

}  // namespace frame
