// The trace of served requests, end to end through our host in both builds:
// with logging on (AboutSockwell(1)), a connection accepted, dispatched and
// answered on an auto-closing session leaves its STEP 1 to STEP 5 lines in
// order, the last followed by a blank line, for each of the three send
// threads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/net/served_fixture.h"

namespace {

using host::Arg;
using servedtest::LoopbackClient;
using namespace std::chrono_literals;

class TraceOrder : public servedtest::ServedTest {};

TEST_P(TraceOrder, ServedRequestLeavesItsStepsInOrder) {
  LoggingOn();
  const uint16_t port = OpenServer("s", 4, {{"", "OnRequest"}});
  const std::string file = (directory_.path() / "page.txt").string();
  std::ofstream(file, std::ios::binary) << "a page from a file\n";
  host_.DefineBinary("bytes");
  host_.RegisterProcedure("OnRequest", [&] {
    const std::string path = RequestPath();
    if (path == "/text") {
      EXPECT_EQ(Answer("text"), 0);
    } else if (path == "/binary") {
      const std::string reply = servedtest::HttpAnswer("binary");
      host_.SetBinary("bytes", host::Bytes(reply.begin(), reply.end()));
      EXPECT_EQ(Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref("bytes")}), 0);
    } else {
      EXPECT_EQ(Call("TCP.SendFileData", {Arg::Ref("conn"), Arg::Text(file), Arg::Text("HTTP/1.0 200 OK\r\n\r\n")}), 0);
    }
  });

  struct Case {
    const char* path;
    const char* thread;
    const char* body;
  };
  const std::vector<Case> cases = {{"/text", "SendDataThread", "text"},
                                   {"/binary", "SendBinaryThread", "binary"},
                                   {"/file", "SendFileDataThread", "a page from a file\n"}};
  std::string expected;
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ++number;
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send(std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(host_.PumpUntil([&] { return host_.procedureCalls().size() == static_cast<size_t>(number); }, 30s));
    std::string reply;
    EXPECT_TRUE(client.ReadToEnd(&reply));
    EXPECT_EQ(servedtest::BodyOf(reply), c.body);
    // The send thread writes its last line before it lowers the count.
    ASSERT_TRUE(host_.PumpUntil([&] { return CountersOf("s").threadCount == 0; }, 30s));
    const std::string n = std::to_string(number);
    expected += "STEP 1: Accepted request on connection number: " + n + "\n" +
                "STEP 2: RecvDataThread on connection number: " + n + "\n" +
                "STEP 3: DispatchRequest for connection number: " + n + "\n" + "STEP 4: " + c.thread +
                " on connection number: " + n + "\n" + "STEP 5: Closing socket in " + c.thread +
                " on connection number: " + n + "\n\n";
    EXPECT_EQ(directory_.Read("SockwellLog.txt"), expected);
  }
  EXPECT_EQ(Boxes(), std::vector<std::string>{});
  DisposeAndDrain("s");
  host_.DefineText("off");
  ASSERT_EQ(Call("AboutSockwell", {Arg::Num(0), Arg::Ref("off")}), 0);
}

INSTANTIATE_BOTH_BUILDS(TraceOrder);

}  // namespace
