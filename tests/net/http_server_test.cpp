// A host program as an HTTP server, end to end through our host in both
// builds: curl asks, the request is collected, dispatched to the handler row
// whose pattern begins it, and the handler procedure answers with
// TCP.SendData on an auto-closing session.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/net_fixture.h"

namespace {

using host::Arg;
using namespace std::chrono_literals;

class HttpServer : public nettest::NetTest {
 protected:
  // A server session answering on `port` with two handler rows: "GET /hello"
  // and a default row; arguments of the request go into the list "args".
  void OpenServer(uint16_t* port) {
    ASSERT_EQ(NewSession("server", {1}), 0);
    ASSERT_EQ(Call("TCP.SetServerModes", {Arg::Ref("server"), Arg::Num(1), Arg::Num(1)}), 0);
    for (const char* field : {"pattern", "procedure", "data"}) host_.DefineText(field);
    host_.DefineNumber("conn");
    host_.DefineList("handlers", {"pattern", "procedure"});
    host_.AddRow("handlers", {host::Value::Latin1("GET /hello"), host::Value::Latin1("OnHello")});
    host_.AddRow("handlers", {host::Value::Latin1(""), host::Value::Latin1("OnOther")});
    ASSERT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref("server"), Arg::Ref("handlers"), Arg::Text("pattern"),
                                             Arg::Text("procedure"), Arg::Text("conn"), Arg::Text("data")}),
              0);
    host_.DefineText("name");
    host_.DefineText("value");
    host_.DefineList("args", {"name", "value"});
    ASSERT_EQ(Call("TCP.SetParsedArgsList", {Arg::Ref("server"), Arg::Text("args"), Arg::Num(1)}), 0);
    *port = testsupport::FreePort();
    ASSERT_EQ(Call("TCP.OpenServer", {Arg::Ref("server"), Arg::Num(2), Arg::Num(*port)}), 0);
  }

  // Answers the dispatched request on the connection the row's field names.
  void Answer(const std::string& body) {
    const std::string reply =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    if (!host_.HasVariable("reply")) host_.DefineText("reply");
    host_.SetText("reply", reply);
    answers_.push_back(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("reply")}));
  }

  // Runs curl on its own thread while this thread pumps the host's messages.
  std::string Fetch(const std::string& url) {
    std::atomic<bool> done{false};
    std::string output;
    std::thread client([&] {
      output = testsupport::CommandOutput("curl -s --max-time 20 '" + url + "'");
      done = true;
    });
    std::string failure;
    try {
      host_.PumpUntil([&] { return done.load(); }, 30s);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    client.join();
    EXPECT_EQ(failure, "");
    return output;
  }

  std::vector<int> answers_;
};

TEST_P(HttpServer, CurlIsAnsweredByTheHandlerOfItsPath) {
  uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(OpenServer(&port));
  std::string argsSeen;
  host_.RegisterProcedure("OnHello", [&] {
    for (int row = 1; row <= host_.RowCount("args"); ++row)
      argsSeen += host_.CellText("args", row, "name") + "=" + host_.CellText("args", row, "value") + ";";
    Answer("hello " + host_.Text("pattern"));
  });
  host_.RegisterProcedure("OnOther", [&] { Answer("other"); });

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(Fetch(base + "/hello?who=a%20b&n=2"), "hello GET /hello");
  EXPECT_EQ(argsSeen, "who=a b;n=2;");
  // The session serves again after each answer: the next request goes to
  // the default row.
  EXPECT_EQ(Fetch(base + "/elsewhere"), "other");
  EXPECT_EQ(Fetch(base + "/hello"), "hello GET /hello");
  EXPECT_EQ(answers_, (std::vector<int>{0, 0, 0}));
  // Disposing waits for the session's threads; the buffers of their last
  // sends come back with the "MEMORY CLEANUP" messages still queued.
  ASSERT_EQ(Call("TCP.DisposeSession", {Arg::Ref("server")}), 0);
  EXPECT_TRUE(host_.PumpUntil([&] { return plat::LiveBlockCount() == blocks_; }, 30s));
}

INSTANTIATE_BOTH_BUILDS(HttpServer);

}  // namespace
