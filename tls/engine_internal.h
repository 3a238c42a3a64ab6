// What the engine's sources share: the OpenSSL types behind the opaque
// names of tls/engine.h.
#pragma once

#include <openssl/ssl.h>

#include "platform/sockets.h"
#include "platform/thread_safety.h"
#include "platform/threads.h"
#include "tls/engine.h"

// The engine's Context and Channel, under the names the records hold them
// by.
namespace frame {

struct TlsContext {
  SSL_CTX* ctx;
};

// One connection's object. Every call on `ssl` is made under `lock` and
// never waits: the socket is non-blocking, and the callers wait for it with
// the lock released. Third in the lock order of frame/shared_state.h.
struct TlsChannel {
  plat::CriticalSection lock;
  SSL* ssl SOCK_GUARDED_BY(lock);
  plat::SocketHandle socket;  // constant; not owned
};

}  // namespace frame

namespace tls {

// The process-wide set-up, made on first use and never undone.
void InitialiseLibrary();
// A BIO over the platform socket `socket` (not closed with the BIO).
BIO* NewSocketBio(plat::SocketHandle socket);
// The passphrase callback of every load: refuses, so an encrypted key fails
// instead of prompting.
int RefusePassphrase(char* buffer, int size, int rwflag, void* userdata);

// The classification of one OpenSSL result on `ssl`.
int32_t ClassifyTlsResult(SSL* ssl, int result, bool eofIsClean);

}  // namespace tls
