// A server session without auto-read, through our host in both builds: the
// handler procedure runs as soon as a client's bytes wait, reads them itself
// with TCP.ReadLine and TCP.ReadBytes, and answers; several clients at once,
// each answered with what it sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/served_fixture.h"

namespace {

using host::Arg;
using servedtest::LoopbackClient;
using namespace std::chrono_literals;

constexpr int kClients = servedtest::kInstrumented ? 3 : 6;
constexpr int kRequestsEach = servedtest::kInstrumented ? 5 : 20;

class ManualRead : public servedtest::ServedTest {};

TEST_P(ManualRead, HandlerReadsTheRequestItself) {
  const uint16_t port = OpenServer("s", 4, {{"", "OnData"}});
  // Auto-read off, auto-close on.
  ASSERT_EQ(Call("TCP.SetServerModes", {Arg::Ref("s"), Arg::Num(0), Arg::Num(1)}), 0);
  host_.DefineText("line");
  host_.DefineText("rest");
  std::vector<std::string> failures;
  host_.RegisterProcedure("OnData", [&] {
    EXPECT_EQ(host_.Text("data"), "") << "nothing is read for the procedure";
    // "NAME <name>\r\n", "<n>\r" and n bytes. The line feed after the first
    // CR begins the second line, and xlateFlag drops it.
    int code = Call("TCP.ReadLine", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(1)});
    const std::string name = host_.Text("line");
    code |= Call("TCP.ReadLine", {Arg::Ref("conn"), Arg::Ref("line"), Arg::Num(1)});
    const int count = std::atoi(host_.Text("line").c_str());
    std::string body;
    for (int guard = 0; code == 0 && static_cast<int>(body.size()) < count && guard < 1000; ++guard) {
      code |=
          Call("TCP.ReadBytes", {Arg::Ref("conn"), Arg::Ref("rest"), Arg::Num(count - static_cast<int>(body.size()))});
      body += host_.Text("rest");
    }
    if (code != 0) failures.push_back(name + ": read gave " + std::to_string(code));
    EXPECT_EQ(Answer(name + " sent " + std::to_string(body.size()) + " " + body.substr(0, 8)), 0);
  });

  const servedtest::ClientsRun run = RunClients(kClients, [&](int c, servedtest::WrongAnswers& wrong) {
    for (int n = 0; n < kRequestsEach; ++n) {
      const std::string name = "NAME c" + std::to_string(c) + "-" + std::to_string(n);
      const std::string body = std::string(1000 * (n + 1), static_cast<char>('a' + c));
      LoopbackClient client(port);
      std::string reply;
      // The head first, the body in a send of its own.
      const bool ok = client.Send(name + "\r\n" + std::to_string(body.size()) + "\r") && client.Send(body) &&
                      client.ReadToEnd(&reply);
      const std::string expected = name + " sent " + std::to_string(body.size()) + " " + body.substr(0, 8);
      if (!ok || servedtest::BodyOf(reply) != expected) wrong.Add(name + ": " + reply.substr(0, 120));
    }
  });
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.wrong, std::vector<std::string>{});
  EXPECT_EQ(failures, std::vector<std::string>{});
  DisposeOnceSettled("s");
}

INSTANTIATE_BOTH_BUILDS(ManualRead);

}  // namespace
