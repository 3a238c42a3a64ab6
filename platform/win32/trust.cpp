#include "platform/trust.h"

#include "platform/win32/internal.h"

#include <wincrypt.h>

namespace plat {

int32_t ForEachSystemRootCertificate(RootCertificateVisitor visit, void* context) {
  if (visit == nullptr) return -1;
  // The current user's view of the root store: the machine's roots and the
  // user's own, as the system's own TLS clients see them.
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return -1;
  int32_t visited = 0;
  // CertEnumCertificatesInStore frees the previous context on each step.
  PCCERT_CONTEXT certificate = nullptr;
  while ((certificate = CertEnumCertificatesInStore(store, certificate)) != nullptr) {
    if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0) continue;
    visit(certificate->pbCertEncoded, certificate->cbCertEncoded, context);
    ++visited;
  }
  CertCloseStore(store, 0);
  return visited;
}

}  // namespace plat
