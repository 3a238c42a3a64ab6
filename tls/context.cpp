// Contexts, and the certificate and key loads into a context or a channel.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <new>

#include "platform/trust.h"
#include "tls/engine_internal.h"

namespace tls {

namespace {

// One root of the system's store into the context's trust store. A root
// that does not parse, or that is there already, is left out: the others
// still count.
void AddRoot(const unsigned char* der, size_t size, void* context) {
  auto* store = static_cast<X509_STORE*>(context);
  const unsigned char* cursor = der;
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
  if (!certificate) {
    ERR_clear_error();
    return;
  }
  if (X509_STORE_add_cert(store, certificate) != 1) ERR_clear_error();
  X509_free(certificate);
}

// The system's own roots beside OpenSSL's default folder, where the system
// keeps them apart (Windows); elsewhere the folder is the system's.
void AddSystemRoots(X509_STORE* store) {
  if (store) (void)plat::ForEachSystemRootCertificate(AddRoot, store);
}

}  // namespace

Context* CreateContext(bool isServer) {
  InitialiseLibrary();
  SSL_CTX* ctx = SSL_CTX_new(isServer ? TLS_server_method() : TLS_client_method());
  if (!ctx) return nullptr;
  // A peer that closes the TCP connection between records is a clean close,
  // as it was before OpenSSL 3 reported it as an error.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_passwd_cb(ctx, RefusePassphrase);
  if (!isServer) {
    // The session knows only the server's address, so no name is checked;
    // the chain must lead to an anchor of the default trust store.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      SSL_CTX_free(ctx);
      return nullptr;
    }
    AddSystemRoots(SSL_CTX_get_cert_store(ctx));
  }
  auto* context = new (std::nothrow) Context{ctx};
  if (!context) SSL_CTX_free(ctx);
  return context;
}

void FreeContext(Context* context) {
  if (!context) return;
  SSL_CTX_free(context->ctx);
  delete context;
}

namespace {

int FileType(Encoding encoding) { return encoding == Encoding::Der ? SSL_FILETYPE_ASN1 : SSL_FILETYPE_PEM; }

// Frees what it holds on every path.
struct BioOwner {
  BIO* bio;
  ~BioOwner() { BIO_free(bio); }
};
struct KeyOwner {
  EVP_PKEY* key;
  ~KeyOwner() { EVP_PKEY_free(key); }
};
struct CertificateOwner {
  X509* certificate;
  ~CertificateOwner() { X509_free(certificate); }
};

bool UseCertificate(Target target, X509* certificate) {
  if (target.channel) {
    plat::ScopedLock guard(target.channel->lock);
    return SSL_use_certificate(target.channel->ssl, certificate) == 1;
  }
  return target.context && SSL_CTX_use_certificate(target.context->ctx, certificate) == 1;
}

bool UseKey(Target target, EVP_PKEY* key) {
  if (target.channel) {
    plat::ScopedLock guard(target.channel->lock);
    return SSL_use_PrivateKey(target.channel->ssl, key) == 1;
  }
  return target.context && SSL_CTX_use_PrivateKey(target.context->ctx, key) == 1;
}

// The key in `bio` in the given encoding; an RSA-only load takes nothing
// else. Passphrases are refused.
EVP_PKEY* ReadKey(BIO* bio, Encoding encoding, bool rsaOnly) {
  EVP_PKEY* key = encoding == Encoding::Der ? d2i_PrivateKey_bio(bio, nullptr)
                                            : PEM_read_bio_PrivateKey(bio, nullptr, RefusePassphrase, nullptr);
  if (key && rsaOnly && !EVP_PKEY_is_a(key, "RSA")) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

bool LoadKeyFrom(Target target, BIO* bio, Encoding encoding, bool rsaOnly) {
  if (!bio) return false;
  KeyOwner key{ReadKey(bio, encoding, rsaOnly)};
  if (!key.key || !UseKey(target, key.key)) return false;
  return CheckKey(target);
}

}  // namespace

bool LoadCertificateFile(Target target, const char* path, Encoding encoding) {
  ERR_clear_error();
  if (target.channel) {
    plat::ScopedLock guard(target.channel->lock);
    return SSL_use_certificate_file(target.channel->ssl, path, FileType(encoding)) == 1;
  }
  return target.context && SSL_CTX_use_certificate_file(target.context->ctx, path, FileType(encoding)) == 1;
}

bool LoadCertificateData(Target target, const uint8_t* data, size_t length, Encoding encoding) {
  ERR_clear_error();
  if (length > static_cast<size_t>(INT32_MAX)) return false;
  if (encoding == Encoding::Der) {
    const int size = static_cast<int>(length);
    if (target.channel) {
      plat::ScopedLock guard(target.channel->lock);
      return SSL_use_certificate_ASN1(target.channel->ssl, data, size) == 1;
    }
    return target.context && SSL_CTX_use_certificate_ASN1(target.context->ctx, size, data) == 1;
  }
  BioOwner bio{BIO_new_mem_buf(data, static_cast<int>(length))};
  if (!bio.bio) return false;
  CertificateOwner certificate{PEM_read_bio_X509(bio.bio, nullptr, RefusePassphrase, nullptr)};
  return certificate.certificate && UseCertificate(target, certificate.certificate);
}

bool LoadKeyFile(Target target, const char* path, Encoding encoding, bool rsaOnly) {
  ERR_clear_error();
  BioOwner bio{BIO_new_file(path, "rb")};
  return LoadKeyFrom(target, bio.bio, encoding, rsaOnly);
}

bool LoadKeyData(Target target, const uint8_t* data, size_t length, Encoding encoding, bool rsaOnly) {
  ERR_clear_error();
  if (length > static_cast<size_t>(INT32_MAX)) return false;
  BioOwner bio{BIO_new_mem_buf(data, static_cast<int>(length))};
  return LoadKeyFrom(target, bio.bio, encoding, rsaOnly);
}

bool CheckKey(Target target) {
  if (target.channel) {
    plat::ScopedLock guard(target.channel->lock);
    return SSL_check_private_key(target.channel->ssl) == 1;
  }
  return target.context && SSL_CTX_check_private_key(target.context->ctx) == 1;
}

}  // namespace tls
