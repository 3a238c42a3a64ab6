#include "platform/trust.h"

namespace plat {

// The system's roots are the files of OpenSSL's default folder (Debian's
// /etc/ssl/certs), which the TLS engine reads itself.
int32_t ForEachSystemRootCertificate(RootCertificateVisitor, void*) { return -1; }

}  // namespace plat
