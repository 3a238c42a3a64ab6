// The system's root certificates as the TLS engine takes them: on Windows
// the "ROOT" store, each as its DER encoding; elsewhere no store of the
// system's own (its roots are OpenSSL's default folder).
#include <gtest/gtest.h>

#include "platform/trust.h"
#include "tests/support/test_system.h"

namespace {

struct Seen {
  int count = 0;
  int sequences = 0;
};

void Count(const unsigned char* der, size_t size, void* context) {
  auto* seen = static_cast<Seen*>(context);
  ++seen->count;
  // A certificate is one DER SEQUENCE.
  if (size > 2 && der[0] == 0x30) ++seen->sequences;
}

TEST(PlatformTrust, SystemRootsComeOneByOneAsDer) {
  Seen seen;
  const int32_t visited = plat::ForEachSystemRootCertificate(Count, &seen);
  if (!testsupport::RunningOnWindows()) {
    EXPECT_EQ(visited, -1);
    EXPECT_EQ(seen.count, 0);
    return;
  }
  // Windows ships roots; Wine's store holds the roots of the machine it
  // runs on.
  EXPECT_GT(visited, 0);
  EXPECT_EQ(seen.count, visited);
  EXPECT_EQ(seen.sequences, visited);
  EXPECT_EQ(plat::ForEachSystemRootCertificate(nullptr, nullptr), -1);
}

}  // namespace
