// The TLS engine: contexts, per-connection channels, certificate and key
// loading, handshakes and encrypted I/O, in the library's own terms. This
// header and its sources are the only code that knows OpenSSL; everyone
// else holds a Context or a Channel as an opaque pointer and calls the
// operations below.
//
// A channel runs over a platform socket through a BIO of our own that calls
// SendSocket and RecvSocket, so the engine needs nothing of the platform but
// platform/sockets.h and platform/socket_wait.h. The channel makes its socket
// non-blocking: every call on the OpenSSL object is a non-blocking one, made
// under the channel's own lock, and the waits for the socket happen outside
// the lock. A read that waits therefore never holds up a write of another
// thread on the same connection, and no two threads are ever inside OpenSSL
// on one object at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/opaque_objects.h"
#include "platform/sockets.h"

namespace tls {

// The records hold them by the frame's names (frame/opaque_objects.h);
// engine_internal.h defines them.
using Context = frame::TlsContext;  // a session's OpenSSL context
using Channel = frame::TlsChannel;  // one connection's OpenSSL object and its lock

// Codes of the classification, the values the commands report.
inline constexpr int32_t kTlsDone = 0;
inline constexpr int32_t kTlsNotConnected = 8;    // SSL_ERROR_WANT_CONNECT
inline constexpr int32_t kTlsWantsIo = 15;        // SSL_ERROR_WANT_READ / WANT_WRITE
inline constexpr int32_t kTlsProtocolError = 17;  // SSL_ERROR_SSL, or a broken transport
inline constexpr int32_t kTlsX509Lookup = 18;     // SSL_ERROR_WANT_X509_LOOKUP

// --- contexts -----------------------------------------------------------------
// The library is set up once for the process, on the first context, and
// never cleaned up while the process lives: other sessions (and other
// libraries in the process) go on using it.
//
// A client context verifies the server's chain against the default trust
// locations (which SSL_CERT_FILE and SSL_CERT_DIR extend) and checks no host
// name. A server context asks for no client certificate. Both refuse any
// passphrase: an encrypted key fails to load instead of prompting on the
// terminal. Null when OpenSSL cannot make one.
Context* CreateContext(bool isServer);
void FreeContext(Context* context);

// --- certificates and keys ------------------------------------------------------
// Where a load goes: a context (for every later connection) or one channel.
struct Target {
  Context* context = nullptr;
  Channel* channel = nullptr;
};
enum class Encoding { Pem, Der };
// Each returns true when OpenSSL accepted what it was given. An RSA-only
// load (`rsaOnly`) accepts only an RSA key; otherwise any key type that
// OpenSSL recognises. A key load then checks the key against the target's
// certificate (CheckKey), which fails when none is loaded.
bool LoadCertificateFile(Target target, const char* path, Encoding encoding);
bool LoadCertificateData(Target target, const uint8_t* data, size_t length, Encoding encoding);
bool LoadKeyFile(Target target, const char* path, Encoding encoding, bool rsaOnly);
bool LoadKeyData(Target target, const uint8_t* data, size_t length, Encoding encoding, bool rsaOnly);
bool CheckKey(Target target);

// --- channels ---------------------------------------------------------------------
// A channel over `socket` (which it makes non-blocking; the caller keeps
// owning and closes the socket after the channel). Null when OpenSSL cannot
// make the object.
Channel* NewChannel(Context* context, plat::SocketHandle socket);
// The channel's close: no close alert goes out (both shutdown flags are set
// first), then the object is freed. A channel is freed only once no other
// thread can be inside a call on it: the connection closes close its socket
// first and wait for the session's threads before they free its records.
void CloseChannel(Channel* channel);
// Frees the object without the shutdown call (the teardown paths).
void FreeChannel(Channel* channel);

enum class HandshakeOutcome { Established, Failed, TimedOut };
// The client handshake, bounded by `timeoutMs` (0 = no bound). Only
// OpenSSL's 1 is an established connection. `reason` receives OpenSSL's
// reason for a failure (the verification error first).
HandshakeOutcome ClientHandshake(Channel* channel, uint32_t timeoutMs, std::string* reason);
// The server handshake: the code of ClassifyResult (with the peer's close
// between records counted as clean). Each wait for the peer is bounded by
// `timeoutMs`, the whole handshake by `totalMs` (0 = no bound for either);
// running out of either gives kTlsWantsIo.
int32_t ServerHandshake(Channel* channel, uint32_t timeoutMs, uint32_t totalMs, std::string* reason);

// Encrypted I/O. Each waits for the socket as a blocking call on it would,
// with the socket's own receive or send time-out (SO_RCVTIMEO/SO_SNDTIMEO of
// platform/sockets.h, 0 = none) and its blocking hook. The result is the
// count of bytes; 0 with *code 0 is a close by the peer; 0 with a code is a
// failure of that code (a time-out gives kTlsWantsIo, a socket closed under
// the call kTlsProtocolError). A read or peek is bounded as a whole by the
// receive time-out, however many pieces its record comes in; a write's
// send time-out counts each wait. A write returns only once every byte is
// written, or fails. None raises SIGPIPE.
int32_t Read(Channel* channel, void* buffer, int32_t max, int32_t* code);
int32_t Peek(Channel* channel, void* buffer, int32_t max, int32_t* code);
int32_t Write(Channel* channel, const void* bytes, int32_t length, int32_t* code);
// One try of a write, without waiting for the socket: `length` when the
// record went out whole; 0 with *code kTlsWantsIo when the socket took
// less (OpenSSL then keeps what it took, and the next Write or TryWrite
// must pass the same bytes and length, which may have moved); 0 with
// another code for a failure.
int32_t TryWrite(Channel* channel, const void* bytes, int32_t length, int32_t* code);

// OpenSSL's reason for the latest failure on the calling thread, or empty.
std::string LastFailureReason();

}  // namespace tls
