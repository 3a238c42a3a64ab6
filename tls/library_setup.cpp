// The one-time set-up of OpenSSL and the BIO over platform sockets.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <mutex>

#include "tls/engine_internal.h"

namespace tls {

namespace {

std::once_flag setUpOnce;
// Made once and kept while this library is loaded: BIOs of live channels
// point at it, and its functions are this library's. Freed when the library
// is unloaded (every channel is closed by then), since OpenSSL itself stays
// in the process.
BIO_METHOD* socketMethod = nullptr;
struct SocketMethodOwner {
  ~SocketMethodOwner() { BIO_meth_free(socketMethod); }
} socketMethodOwner;

plat::SocketHandle SocketOf(BIO* bio) {
  return static_cast<plat::SocketHandle>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// The socket is non-blocking: "would block" is a retry for OpenSSL, every
// other failure a broken transport. The platform's sends never raise
// SIGPIPE.
int WriteToSocket(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  int32_t sent = plat::SendSocket(SocketOf(bio), data, length, 0);
  if (sent >= 0) return sent;
  if (plat::LastSocketError() == plat::kWouldBlock) BIO_set_retry_write(bio);
  return -1;
}

int ReadFromSocket(BIO* bio, char* buffer, int length) {
  BIO_clear_retry_flags(bio);
  int32_t received = plat::RecvSocket(SocketOf(bio), buffer, length, 0);
  // OpenSSL asks (BIO_CTRL_EOF) whether a 0 was the peer's end.
  if (received == 0 && length > 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  if (received >= 0) return received;
  if (plat::LastSocketError() == plat::kWouldBlock) BIO_set_retry_read(bio);
  return -1;
}

int PutsToSocket(BIO* bio, const char* text) { return WriteToSocket(bio, text, static_cast<int>(strlen(text))); }

long ControlSocket(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // writes go straight to the socket
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

int CreateSocketBio(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int DestroySocketBio(BIO*) { return 1; }

void SetUp() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "platform socket");
  if (method) {
    BIO_meth_set_write(method, WriteToSocket);
    BIO_meth_set_read(method, ReadFromSocket);
    BIO_meth_set_puts(method, PutsToSocket);
    BIO_meth_set_ctrl(method, ControlSocket);
    BIO_meth_set_create(method, CreateSocketBio);
    BIO_meth_set_destroy(method, DestroySocketBio);
  }
  socketMethod = method;
}

}  // namespace

void InitialiseLibrary() { std::call_once(setUpOnce, SetUp); }

BIO* NewSocketBio(plat::SocketHandle socket) {
  InitialiseLibrary();
  if (!socketMethod) return nullptr;
  BIO* bio = BIO_new(socketMethod);
  if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
  return bio;
}

int RefusePassphrase(char*, int, int, void*) { return 0; }

std::string LastFailureReason() {
  std::string reason;
  for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    if (!reason.empty()) reason += "; ";
    reason += text;
  }
  return reason;
}

}  // namespace tls
