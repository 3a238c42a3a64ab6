// The HTTPS server, MX lookup and scheduled procedure examples run as a user
// runs them, in both builds, against real peers: curl and openssl s_client
// over TLS with the certificate the example made, a dnsmasq on a loopback
// address of the test's own, and the event handler's timer.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "tests/host/sockhost/sockhost_run.h"
#include "tests/support/child_process.h"
#include "tests/support/dns_peers.h"
#include "tests/support/free_port.h"

namespace {

using sockhosttest::ExpectCleanStopOnSigterm;
using sockhosttest::kNoBlocksLeft;
using sockhosttest::Outcome;
using sockhosttest::SockhostRun;
using testsupport::FreePort;

std::string Example(const std::string& name) { return std::string(SOCKWELL_SOURCE_DIR) + "/examples/" + name; }

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class TlsDnsScheduleExample : public testing::TestWithParam<host::Build> {
 protected:
  testsupport::TemporaryDirectory directory_;
};

// The first run makes a private key and a certificate for localhost in the
// folder given (a name the shell would split), serves over TLS to clients
// that verify it, survives a client that speaks plain HTTP, and stops
// cleanly; the second run uses the files it finds.
TEST_P(TlsDnsScheduleExample, HttpsServerMakesItsCertificateAndAnswersOverTls) {
  const std::string folder = "cert dir's";
  const std::string port = std::to_string(FreePort());
  const std::string cacert = ShellQuote((directory_.path() / folder / "server.pem").string());
  const std::string trusted =
      "curl -sS --max-time 20 --cacert " + cacert + " --resolve localhost:" + port + ":127.0.0.1 ";
  const std::string page = "https://localhost:" + port + "/";
  std::string certificate;
  {
    SockhostRun run(GetParam(), {Example("https_server.lua"), port, folder});
    run.Start();
    ASSERT_TRUE(run.WaitForOutput("listening on https://127.0.0.1:" + port + "/")) << run.Wait().err;
    EXPECT_EQ(sockhosttest::ReadAll("sockhost.out"),
              "made a self-signed certificate in " + folder + "\nlistening on https://127.0.0.1:" + port + "/\n");
    namespace fs = std::filesystem;
    const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(directory_.path() / folder / "server.key").permissions(), owner);
    EXPECT_EQ(fs::status(directory_.path() / folder).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    certificate = directory_.Read(folder + "/server.pem");
    EXPECT_NE(certificate.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

    // Arguments escaped on the wire come back decoded and HTML-escaped;
    // the UTF-8 of a form survives both builds.
    const std::string greeting =
        testsupport::CommandOutput(trusted + "'" + page + "?name=Ann+%26+Bob&note=%3Cb%3E%3D+%C3%BC' 2>&1");
    EXPECT_NE(greeting.find("<h1>Hello over TLS</h1><ul id=\"arguments\"><li><b>name</b>: Ann &amp; Bob</li>"
                            "<li><b>note</b>: &lt;b&gt;= \xC3\xBC</li></ul>"),
              std::string::npos)
        << greeting;

    EXPECT_EQ(testsupport::CommandOutput("curl -s -k --max-time 20 -o /dev/null -w '%{http_code}' 'https://127.0.0.1:" +
                                         port + "/nothing-here'"),
              "404");
    // A client that skips the handshake gets no answer; the server goes on.
    EXPECT_EQ(testsupport::CommandOutput(
                  "curl -s --max-time 20 -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + port + "/'"),
              "000");

    const std::string sClient = testsupport::CommandOutput(
        "printf 'GET /?via=s_client HTTP/1.0\\r\\n\\r\\n' | timeout 20 openssl s_client -quiet -connect 127.0.0.1:" +
        port + " -verify_return_error -verify_ip 127.0.0.1 -CAfile " + cacert + " 2>/dev/null");
    EXPECT_EQ(sClient.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << sClient;
    EXPECT_NE(sClient.find("<li><b>via</b>: s_client</li>"), std::string::npos) << sClient;
    ExpectCleanStopOnSigterm(run);
  }
  {
    // The first run's output must not pass for the second's.
    std::filesystem::remove("sockhost.out");
    const std::string again = std::to_string(FreePort());
    SockhostRun run(GetParam(), {Example("https_server.lua"), again, folder});
    run.Start();
    ASSERT_TRUE(run.WaitForOutput("listening on https://127.0.0.1:" + again + "/")) << run.Wait().err;
    EXPECT_EQ(sockhosttest::ReadAll("sockhost.out"), "listening on https://127.0.0.1:" + again + "/\n");
    EXPECT_EQ(directory_.Read(folder + "/server.pem"), certificate);
    const std::string greeting =
        testsupport::CommandOutput("curl -sS --max-time 20 --cacert " + cacert + " --resolve localhost:" + again +
                                   ":127.0.0.1 'https://localhost:" + again + "/' 2>&1");
    EXPECT_NE(greeting.find("<h1>Hello over TLS</h1>"), std::string::npos) << greeting;
    ExpectCleanStopOnSigterm(run);
  }
}

// A certificate that cannot be made is an error at the script's line, not
// a server without one.
TEST_P(TlsDnsScheduleExample, HttpsServerReportsACertificateItCannotMake) {
  sockhosttest::WriteFile("a-file", "");
  const Outcome outcome =
      sockhosttest::RunSockhost(GetParam(), {Example("https_server.lua"), std::to_string(FreePort()), "a-file/cert"});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_NE(outcome.err.find("https_server.lua:"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("could not make a certificate in a-file/cert: mkdir: "), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
}

// A host that stops with a secure session still open (as the HTTPS server
// does on SIGTERM) leaves its TLS context to the unload, which frees it:
// the leak check of the sanitizer builds sees what this one would leave.
TEST_P(TlsDnsScheduleExample, SecureSessionLeftOpenIsFreedAtUnload) {
  const Outcome outcome = sockhosttest::RunScript(GetParam(), R"(
vars.session, vars.errorCode = 0, 0
assert(TCP.NewSession(ref("session"), ref("errorCode"), ref("errorText"), 1, 1) == 0 and vars.session ~= 0)
sockhost.stop()
)");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
}

// The exchangers sorted by preference (one above 32767 among them), each
// with its addresses, two or none; a name without MX records.
TEST_P(TlsDnsScheduleExample, MxLookupListsTheExchangersOfDnsmasq) {
  testsupport::DnsmasqServer dnsmasq;
  ASSERT_TRUE(dnsmasq.Start({
      "--local=/sock.test/",
      "--host-record=www.sock.test,192.0.2.1",
      "--mx-host=sock.test,mail1.sock.test,10",
      "--mx-host=sock.test,mail2.sock.test,40000",
      "--mx-host=sock.test,mail3.sock.test,20",
      "--host-record=mail1.sock.test,192.0.2.11",
      "--host-record=mail1.sock.test,192.0.2.12",
      "--host-record=mail3.sock.test,192.0.2.31",
  })) << dnsmasq.Log();
  testsupport::DnsSettings settings(dnsmasq.address());

  struct Case {
    const char* domain;
    const char* out;
  };
  const Case cases[] = {
      {"sock.test",
       "mail exchangers of sock.test:\n"
       "     10 mail1.sock.test  192.0.2.11 192.0.2.12\n"
       "     20 mail3.sock.test  192.0.2.31\n"
       "  40000 mail2.sock.test  (no address)\n"},
      {"www.sock.test", "www.sock.test has no mail exchangers\n"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = sockhosttest::RunSockhost(GetParam(), {Example("mx_lookup.lua"), c.domain});
    EXPECT_EQ(outcome.status, 0) << c.domain << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, c.out) << c.domain;
    EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
  }
}

// A name server that never answers, and no domain at all.
TEST_P(TlsDnsScheduleExample, MxLookupReportsFailuresWithoutAList) {
  testsupport::DnsSettings settings(testsupport::PeerAddress(testsupport::PeerRole::WrongAddress), 300);
  Outcome outcome = sockhosttest::RunSockhost(GetParam(), {Example("mx_lookup.lua"), "sock.test"});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.find("mx_lookup.lua:") != std::string::npos &&
              outcome.err.find(": MX lookup of sock.test: ") != std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;

  outcome = sockhosttest::RunSockhost(GetParam(), {Example("mx_lookup.lua")});
  EXPECT_EQ(outcome.status, 2) << outcome.err;
  EXPECT_NE(outcome.err.find("usage: sockhost examples/mx_lookup.lua domain\n"), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
}

// The procedure runs from the timer's checks, schedules itself again, and
// stops the loop on its last run. A short timer period keeps the test
// quick; nothing depends on how soon the runs come.
TEST_P(TlsDnsScheduleExample, ScheduledProcedureRunsAndSchedulesItselfAgain) {
  testsupport::UseSettings(directory_.path() / "settings.ini", "[SOFTWARE\\Sockwell\\Sockherald]\nTimerPeriod=100\n");
  const Outcome outcome = sockhosttest::RunSockhost(GetParam(), {Example("schedule.lua"), "3"});
  unsetenv("SOCKWELL_SETTINGS");
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The first line names the minute it was scheduled for, HH:MM.
  const std::string first = "scheduled $reminder for ";
  const size_t lineEnd = outcome.out.find('\n');
  ASSERT_EQ(lineEnd, first.size() + 5) << outcome.out << outcome.err;
  const std::string minute = outcome.out.substr(first.size(), 5);
  auto digit = [&](size_t at) { return std::isdigit(static_cast<unsigned char>(minute[at])) != 0; };
  EXPECT_TRUE(outcome.out.rfind(first, 0) == 0 && digit(0) && digit(1) && minute[2] == ':' && digit(3) && digit(4))
      << outcome.out;
  EXPECT_EQ(outcome.out.substr(lineEnd + 1),
            "waiting for the event handler's timer\n"
            "$reminder ran (1 of 3), scheduled again\n"
            "$reminder ran (2 of 3), scheduled again\n"
            "$reminder ran (3 of 3)\n"
            "done\n")
      << outcome.err;
  EXPECT_NE(outcome.err.find(kNoBlocksLeft), std::string::npos) << outcome.err;
}

INSTANTIATE_BOTH_BUILDS(TlsDnsScheduleExample);

}  // namespace
