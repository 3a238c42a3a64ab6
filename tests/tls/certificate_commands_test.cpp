// The certificate and key commands through our host, in both builds: the
// targets they accept, the ordering of certificate and key, PEM against
// DER, RSA-only keys, fields against files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fault_injection.h"
#include "tests/support/net_fixture.h"
#include "tests/support/tls_peers.h"

namespace {

using host::Arg;
using nettest::NetTest;

class CertificateCommands : public NetTest {
 protected:
  void SetUp() override {
    pki_ = std::make_unique<testsupport::TestPki>(directory_.path() / "pki");
    ASSERT_TRUE(pki_->ok());
    testsupport::SetEnvironment("SSL_CERT_FILE", pki_->Path("ca.pem"));
    NetTest::SetUp();
  }
  void TearDown() override {
    plat::faults::ResetFaults();
    NetTest::TearDown();
  }
  int CertFile(const std::string& target, const std::string& file, std::vector<double> flags = {}) {
    std::vector<Arg> args = {Arg::Ref(target), Arg::Text(pki_->Path(file))};
    for (double flag : flags) args.push_back(Arg::Num(flag));
    return Call("TCP.AddSSLCertFile", args);
  }
  int KeyFile(const std::string& target, const std::string& file, std::vector<double> flags = {}) {
    std::vector<Arg> args = {Arg::Ref(target), Arg::Text(pki_->Path(file))};
    for (double flag : flags) args.push_back(Arg::Num(flag));
    return Call("TCP.AddSSLKeyFile", args);
  }
  std::unique_ptr<testsupport::TestPki> pki_;
};

TEST_P(CertificateCommands, RefusedTargets) {
  ASSERT_EQ(NewSession("plain"), 0);
  ASSERT_EQ(NewSession("secure", {1, 1}), 0);
  const char* commands[] = {"TCP.AddSSLCertFile", "TCP.AddSSLKeyFile", "TCP.AddSSLCertField", "TCP.AddSSLKeyField"};
  const std::string path = pki_->Path("server.pem");
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Call(command, {Arg::Ref("secure")}), 3);
    EXPECT_EQ(Call(command, {Arg::Num(0), Arg::Text(path)}), 8);
    EXPECT_EQ(Call(command, {Arg::Num(12345), Arg::Text(path)}), 8);
    EXPECT_EQ(Call(command, {Arg::Ref("plain"), Arg::Text(path)}), 15) << "no context";
    EXPECT_EQ(Call(command, {Arg::Ref("secure"), Arg::Text("")}), 3) << "an empty path or field";
  }
  EXPECT_EQ(Call("TCP.SetIdentityCert", {Arg::Ref("secure"), Arg::Text("subject"), Arg::Text("issuer")}), 15);
  EXPECT_EQ(Call("TCP.SetIdentityCert"), 15);
  EXPECT_EQ(Call("TCP.GetCertInfo", {Arg::Num(1), Arg::Text("x")}, -12345), -12345) << "the return value stays";
}

TEST_P(CertificateCommands, APathLongerThanTheCommandReadsIsRefused) {
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  const std::string longPath = "/" + std::string(299, 'a');
  EXPECT_EQ(Call("TCP.AddSSLCertFile", {Arg::Ref("s"), Arg::Text(longPath)}), 3);
  EXPECT_EQ(Call("TCP.AddSSLKeyFile", {Arg::Ref("s"), Arg::Text(longPath)}), 3);
}

TEST_P(CertificateCommands, KeyBeforeCertificateThenCertificateThenKey) {
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  EXPECT_EQ(KeyFile("s", "server.key"), 14) << "no certificate to check the key against";
  EXPECT_EQ(View("s").keyLoaded, 0);
  EXPECT_EQ(CertFile("s", "server.pem"), 0);
  blockview::SessionView v = View("s");
  EXPECT_EQ(v.certificateLoaded, 1);
  EXPECT_EQ(v.tlsReady, 0) << "the certificate alone does not make the session ready";
  EXPECT_EQ(KeyFile("s", "server.key"), 0);
  v = View("s");
  EXPECT_EQ(v.keyLoaded, 1);
  EXPECT_EQ(v.tlsReady, 1);
  EXPECT_EQ(KeyFile("s", "other.key"), 14) << "a key that does not match";
  v = View("s");
  EXPECT_EQ(v.keyLoaded, 0);
  EXPECT_EQ(v.tlsReady, 0);
}

// typeIsText? non-zero selects DER, zero or omitted PEM.
TEST_P(CertificateCommands, DerAndPemFlags) {
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  EXPECT_EQ(CertFile("s", "server.pem", {1}), 14);
  EXPECT_EQ(View("s").certificateLoaded, 0);
  EXPECT_EQ(CertFile("s", "server.pem"), 0);
  EXPECT_EQ(CertFile("s", "server.der", {0}), 14);
  EXPECT_EQ(CertFile("s", "server.der", {1}), 0);
  EXPECT_EQ(KeyFile("s", "server-key.der", {0}), 14);
  EXPECT_EQ(KeyFile("s", "server-key.der", {1}), 0);
  EXPECT_EQ(View("s").tlsReady, 1);
}

TEST_P(CertificateCommands, AnEncryptedKeyFailsWithoutAPrompt) {
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  ASSERT_EQ(CertFile("s", "server.pem"), 0);
  EXPECT_EQ(KeyFile("s", "encrypted.key"), 14);
  host_.DefineText("key", pki_->Read("encrypted.key"));
  EXPECT_EQ(Call("TCP.AddSSLKeyField", {Arg::Ref("s"), Arg::Ref("key")}), 14);
}

TEST_P(CertificateCommands, RsaOnlyKeys) {
  ASSERT_TRUE(pki_->MakeRsa());
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  ASSERT_EQ(CertFile("s", "server.pem"), 0);
  EXPECT_EQ(KeyFile("s", "server.key", {0, 1}), 14) << "an EC key is no RSA key";
  ASSERT_EQ(CertFile("s", "rsa.pem"), 0);
  EXPECT_EQ(KeyFile("s", "rsa-pkcs1.key", {0, 1}), 0);
  EXPECT_EQ(KeyFile("s", "rsa-key.der", {1, 1}), 0);
  host_.DefineBinary("der", pki_->Bytes("rsa-key.der"));
  EXPECT_EQ(Call("TCP.AddSSLKeyField", {Arg::Ref("s"), Arg::Ref("der"), Arg::Num(1), Arg::Num(1)}), 0);
  EXPECT_EQ(View("s").tlsReady, 1);
}

TEST_P(CertificateCommands, FieldsInBothEncodings) {
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  host_.DefineText("pemCert", pki_->Read("server.pem"));
  host_.DefineText("pemKey", pki_->Read("server.key"));
  host_.DefineBinary("derCert", pki_->Bytes("server.der"));
  host_.DefineBinary("derKey", pki_->Bytes("server-key.der"));
  EXPECT_EQ(Call("TCP.AddSSLCertField", {Arg::Ref("s"), Arg::Ref("pemCert"), Arg::Num(1)}), 14);
  EXPECT_EQ(Call("TCP.AddSSLCertField", {Arg::Ref("s"), Arg::Ref("pemCert")}), 0);
  EXPECT_EQ(Call("TCP.AddSSLKeyField", {Arg::Ref("s"), Arg::Ref("pemKey")}), 0);
  EXPECT_EQ(View("s").tlsReady, 1);
  EXPECT_EQ(Call("TCP.AddSSLCertField", {Arg::Ref("s"), Arg::Ref("derCert"), Arg::Num(1)}), 0);
  EXPECT_EQ(Call("TCP.AddSSLKeyField", {Arg::Ref("s"), Arg::Ref("derKey"), Arg::Num(1)}), 0);
  EXPECT_EQ(View("s").tlsReady, 1);
  host_.DefineBinary("empty");
  EXPECT_EQ(Call("TCP.AddSSLCertField", {Arg::Ref("s"), Arg::Ref("empty")}), 3);
}

TEST_P(CertificateCommands, AFieldThatCannotBeHadGives2AndAMessage) {
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  host_.DefineText("pemCert", pki_->Read("server.pem"));
  LoggingOn();
  plat::faults::FailNthAllocation(1);
  const int code = Call("TCP.AddSSLCertField", {Arg::Ref("s"), Arg::Ref("pemCert")});
  plat::faults::ResetFaults();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(Boxes(),
            std::vector<std::string>{"Couldn't allocate memory needed for SSL certificate data TCP.AddSSLCertField."});
}

// A connection id loads into that connection's TLS object and leaves the
// session's flags alone; a plain connection of a secure session gives 3.
TEST_P(CertificateCommands, ConnectionTargets) {
  testsupport::OpensslServer server(pki_->Path("server.pem"), pki_->Path("server.key"));
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(NewSession("s", {0, 1}), 0);
  host_.DefineNumber("conn", 0);
  host_.DefineNumber("localPort", 0);
  auto open = [&](double secure) {
    return Call("TCP.OpenClient", {Arg::Ref("s"), Arg::Ref("conn"), Arg::Text("localPort"),
                                   Arg::Num(nettest::kLoopbackIpNumber), Arg::Num(server.port()), Arg::Num(secure)});
  };
  ASSERT_EQ(open(0), 0);
  EXPECT_EQ(CertFile("conn", "server.pem"), 3);
  EXPECT_EQ(KeyFile("conn", "server.key"), 3);
  ASSERT_EQ(open(1), 0);
  EXPECT_EQ(CertFile("conn", "server.pem"), 0);
  EXPECT_EQ(KeyFile("conn", "server.key"), 0);
  EXPECT_EQ(KeyFile("conn", "other.key"), 14);
  blockview::SessionView v = View("s");
  EXPECT_EQ(v.certificateLoaded + v.keyLoaded + v.tlsReady, 0);
}

INSTANTIATE_BOTH_BUILDS(CertificateCommands);

}  // namespace
