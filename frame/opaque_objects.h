// The objects the records hold for the layers above, by name only: the
// frame carries the pointers and never looks inside. Each is defined by
// the code that makes and frees it.
#pragma once

namespace frame {

// A session's TLS context (the engine's Context, tls/engine.h).
struct TlsContext;
// One connection's TLS object and its lock (the engine's Channel).
struct TlsChannel;
// A connection's transport, plain or TLS: the read, peek, write and close
// operations, chosen once when the connection opens (defined by the
// data-transfer code).
struct Transport;

// Objects of the discovery libraries (CoreFoundation and CFNetwork), each
// one of their reference-counted objects. The discovery code names them as
// the libraries' C interface does (CFStringRef is a const CFOpaqueString*,
// and so on); here they are only pointers of distinct types.
struct CFOpaqueString;
struct CFOpaqueArray;
struct CFOpaqueData;
struct CFOpaqueRunLoop;
struct CFOpaqueRunLoopSource;
struct CFOpaqueSocket;
struct CFOpaqueNetService;
struct CFOpaqueTimeZone;
struct CFOpaqueDateFormatter;

}  // namespace frame
