// The certificates the system trusts as roots, for a TLS engine that keeps
// a trust store of its own: on Windows the system's "ROOT" store (what the
// machine's administrators and updates put there), where OpenSSL's own
// default folder usually holds nothing; elsewhere the system's roots are
// OpenSSL's default folder, which the engine loads itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

namespace plat {

// Called once per root certificate with its DER encoding, valid for the
// call only.
using RootCertificateVisitor = void (*)(const unsigned char* der, size_t size, void* context);

// Visits every certificate of the system's root store; the number visited,
// or -1 where the system keeps no such store for programs to read (its
// roots are OpenSSL's default folder) or the store cannot be opened.
PLATFORM_API int32_t ForEachSystemRootCertificate(RootCertificateVisitor visit, void* context);

}  // namespace plat
