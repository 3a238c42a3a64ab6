// `openssl s_server` on a loopback port for one client, whose input the test
// writes: the shared TLS peer of tests/support, taking a single connection.
// TlsData runs a data-transfer fixture's commands over TLS to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/tls_peers.h"
#include "tests/transfer/data_fixture.h"

namespace datatest {

class TlsPeer : public testsupport::OpensslServer {
 public:
  TlsPeer(const std::string& certificate, const std::string& key) : OpensslServer(certificate, key, 1) {}
};

// `Base` (a DataTest) with a test PKI whose CA the library trusts, and the
// client connection to a TlsPeer of it.
template <typename Base>
class TlsData : public Base {
 protected:
  void SetUp() override {
    pki_ = std::make_unique<testsupport::TestPki>(this->directory_.path() / "pki");
    ASSERT_TRUE(pki_->ok());
    testsupport::SetEnvironment("SSL_CERT_FILE", pki_->Path("ca.pem"));
    Base::SetUp();
  }
  // A peer with the PKI's server certificate and key.
  TlsPeer Server() { return TlsPeer(pki_->Path("server.pem"), pki_->Path("server.key")); }
  // A session "s" with TLS on and its client connection to `server` in
  // "conn"; `readSeconds`, when not 0, the session's read time-out. Its
  // failures are fatal: call it in ASSERT_NO_FATAL_FAILURE.
  void ConnectTls(TlsPeer& server, double readSeconds = 0) {
    ASSERT_TRUE(server.ready());
    ASSERT_EQ(this->NewSession("s", {0, 1}), 0);
    if (readSeconds != 0) {
      ASSERT_EQ(this->Call("TCP.SetTimeout", {Arg::Ref("s"), Arg::Text("READ"), Arg::Num(readSeconds)}), 0);
    }
    ASSERT_EQ(this->Call("TCP.OpenClient", {Arg::Ref("s"), Arg::Ref("conn"), Arg::Text("localPort"),
                                            Arg::Num(kLoopbackIpNumber), Arg::Num(server.port()), Arg::Num(1)}),
              0);
  }

  std::unique_ptr<testsupport::TestPki> pki_;
};

}  // namespace datatest
