// The HTTP server example run as a user runs it, in both builds, and asked
// by curl: the form page, a posted form echoed back with its special
// characters intact and escaped, the status page, a file, a 404, and a clean stop
// on SIGTERM.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/sockets.h"
#include "tests/host/sockhost/sockhost_run.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"

namespace {

using sockhosttest::SockhostRun;
using testsupport::FreePort;

class HttpExample : public testing::TestWithParam<host::Build> {
 protected:
  testsupport::TemporaryDirectory directory_;
};

TEST_P(HttpExample, ServesTheFormTheEchoTheStatusAndA404) {
  const std::string port = std::to_string(FreePort());
  SockhostRun run(GetParam(), {std::string(SOCKWELL_SOURCE_DIR) + "/examples/http_server.lua", port});
  run.Start();
  ASSERT_TRUE(run.WaitForOutput("listening on http://127.0.0.1:" + port + "/"));
  const std::string base = "http://127.0.0.1:" + port;
  auto curl = [](const std::string& arguments) {
    return testsupport::CommandOutput("curl -s --max-time 20 " + arguments);
  };

  const std::string form = curl("'" + base + "/'");
  EXPECT_NE(form.find("<form method=\"post\" action=\"/echo\">"), std::string::npos) << form;

  const std::string echo = curl(
      "--data-urlencode 'name=Ann & Bob = <friends>' --data-urlencode 'message=50% off, \"now\"' '" + base + "/echo'");
  EXPECT_NE(echo.find("<b>name</b>: <span class=\"value\">Ann &amp; Bob = &lt;friends&gt;</span>"), std::string::npos)
      << echo;
  EXPECT_NE(echo.find("<b>message</b>: <span class=\"value\">50% off, &quot;now&quot;</span>"), std::string::npos)
      << echo;

  const std::string status = curl("'" + base + "/status'");
  EXPECT_NE(status.find("Highest number of simultaneously busy connections seen: "), std::string::npos) << status;

  const std::string source = curl("'" + base + "/source'");
  EXPECT_EQ(source, sockhosttest::ReadAll(std::string(SOCKWELL_SOURCE_DIR) + "/examples/http_server.lua"));

  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' '" + base + "/nothing-here'"), "404");

  sockhosttest::ExpectCleanStopOnSigterm(run);
}

// A form value longer than 16 MiB reaches the script whole: the example
// echoes it back every byte.
TEST_P(HttpExample, ALongFormValueArrivesWhole) {
  const std::string port = std::to_string(FreePort());
  SockhostRun run(GetParam(), {std::string(SOCKWELL_SOURCE_DIR) + "/examples/http_server.lua", port});
  run.Start();
  ASSERT_TRUE(run.WaitForOutput("listening on http://127.0.0.1:" + port + "/"));
  constexpr size_t kLength = 20 * 1000 * 1000;
  sockhosttest::WriteFile("form", "message=" + std::string(kLength - 1, 'x') + "y");
  const std::string echo =
      testsupport::CommandOutput("curl -s --max-time 90 --data-binary @form 'http://127.0.0.1:" + port + "/echo'");
  const std::string opening = "<b>message</b>: <span class=\"value\">";
  const size_t start = echo.find(opening);
  ASSERT_NE(start, std::string::npos) << echo.substr(0, 300);
  const size_t end = echo.find("</span>", start);
  ASSERT_NE(end, std::string::npos);
  const size_t length = end - start - opening.size();
  EXPECT_EQ(length, kLength);
  EXPECT_EQ(echo.substr(end - 2, 2), "xy") << "the value ends as it was sent";
  sockhosttest::ExpectCleanStopOnSigterm(run);
}

// The UDP echo example answers a datagram from a loopback socket with the
// same text upper-cased, to the sender's port.
TEST_P(HttpExample, UdpEchoAnswersTheSender) {
  const uint16_t port = FreePort(plat::SocketType::Datagram);
  SockhostRun run(GetParam(), {std::string(SOCKWELL_SOURCE_DIR) + "/examples/udp_echo.lua", std::to_string(port)});
  run.Start();
  ASSERT_TRUE(run.WaitForOutput("echoing on udp://127.0.0.1:" + std::to_string(port)));

  plat::SocketHandle client = plat::OpenSocket(plat::SocketType::Datagram);
  plat::SetSocketOption(client, plat::SocketOption::ReceiveTimeout, 20000);
  const plat::SocketAddress server = plat::MakeSocketAddress(0x7F000001, port);
  for (const std::string message : {"hello udp", "second one"}) {
    ASSERT_EQ(plat::SendToSocket(client, message.data(), static_cast<int32_t>(message.size()), 0, server),
              static_cast<int32_t>(message.size()));
    char answer[64] = {};
    plat::SocketAddress from;
    const int32_t got = plat::RecvFromSocket(client, answer, sizeof answer, 0, &from);
    std::string expected = message;
    for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(answer, got > 0 ? static_cast<size_t>(got) : 0), expected);
  }
  plat::CloseSocket(client);

  sockhosttest::ExpectCleanStopOnSigterm(run);
}

INSTANTIATE_BOTH_BUILDS(HttpExample);

}  // namespace
