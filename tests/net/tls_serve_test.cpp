// A secure server session answering curl over HTTPS, through our host in
// both builds: several clients at once, each handshake run by its receive
// thread, each answer sent over TLS by a send thread, and a POST body read
// whole through TLS.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/served_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/tls_peers.h"

namespace {

using host::Arg;
using namespace std::chrono_literals;

constexpr int kClients = servedtest::kInstrumented ? 3 : 8;
constexpr int kRequestsEach = servedtest::kInstrumented ? 2 : 5;

class TlsServe : public servedtest::ServedTest {};

TEST_P(TlsServe, CurlOverHttpsIsAnsweredSeveralAtOnce) {
  testsupport::TestPki pki(directory_.path() / "pki");
  ASSERT_TRUE(pki.ok());
  ASSERT_EQ(NewSession("s", {1, 1}), 0);
  ASSERT_EQ(Call("TCP.AddSSLCertFile", {Arg::Ref("s"), Arg::Text(pki.Path("server.pem"))}), 0);
  ASSERT_EQ(Call("TCP.AddSSLKeyFile", {Arg::Ref("s"), Arg::Text(pki.Path("server.key"))}), 0);
  ASSERT_EQ(Call("TCP.SetServerModes", {Arg::Ref("s"), Arg::Num(1), Arg::Num(1)}), 0);
  ASSERT_EQ(SetHandlers("s", {{"POST ", "OnPost"}, {"", "OnGet"}}), 0);
  const uint16_t port = servedtest::FreePort();
  ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("s"), Arg::Num(kClients + 2), Arg::Num(port)}), 0);
  host_.RegisterProcedure("OnGet", [&] { EXPECT_EQ(Answer("secure " + RequestPath()), 0); });
  // The data is the request with "POST " cut off; the body follows the
  // empty line (CR CR once line feeds are dropped).
  host_.RegisterProcedure("OnPost", [&] {
    const std::string data = host_.Text("data");
    const size_t head = data.find("\r\r");
    EXPECT_EQ(Answer(head == std::string::npos ? "no head" : "posted " + std::to_string(data.size() - head - 2)), 0);
  });

  const std::string curl =
      "curl -s --max-time 60 --cacert '" + pki.Path("ca.pem") + "' https://127.0.0.1:" + std::to_string(port);
  const servedtest::ClientsRun run = RunClients(kClients, [&](int c, servedtest::WrongAnswers& wrong) {
    for (int n = 0; n < kRequestsEach; ++n) {
      const std::string path = "/tls/" + std::to_string(c) + "/" + std::to_string(n);
      const std::string body = testsupport::CommandOutput(curl + path);
      if (body != "secure " + path) wrong.Add(path + ": " + body);
    }
  });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.wrong, std::vector<std::string>{});

  // A body of letters (nothing the conversion changes) read through TLS.
  const size_t size = servedtest::kInstrumented ? 200000 : 3000000;
  const std::string file = (directory_.path() / "body.txt").string();
  std::ofstream(file, std::ios::binary) << std::string(size, 'b');
  std::string output;
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    output = testsupport::CommandOutput("curl -s --max-time 60 -H 'Expect:' --data-binary @" + file + " --cacert '" +
                                        pki.Path("ca.pem") + "' https://127.0.0.1:" + std::to_string(port) + "/up");
    posted = true;
  });
  EXPECT_TRUE(host_.PumpUntil([&] { return posted.load(); }, 100s));
  poster.join();
  EXPECT_EQ(output, "posted " + std::to_string(size));
  DisposeAndDrain("s");
}

INSTANTIATE_BOTH_BUILDS(TlsServe);

}  // namespace
