// `openssl s_server` on a loopback port for one client, whose input the test
// writes: the shared TLS peer of tests/support, taking a single connection.
#pragma once

#include <string>

#include "tests/support/tls_peers.h"

namespace datatest {

class TlsPeer : public testsupport::OpensslServer {
 public:
  TlsPeer(const std::string& certificate, const std::string& key) : OpensslServer(certificate, key, 1) {}
};

}  // namespace datatest
