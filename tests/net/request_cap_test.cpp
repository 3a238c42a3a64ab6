// The cap on one request (the MaxRequestBytes setting), end to end through
// our host in both builds: a request that would pass it, or announces a
// body that would, is refused (connection closed, the connection's error
// recorded), and the server goes on answering the requests within it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/net/served_fixture.h"

namespace {

using host::Arg;
using servedtest::LoopbackClient;
using namespace std::chrono_literals;

constexpr int32_t kLimit = 100000;

class RequestCap : public servedtest::ServedTest {
 protected:
  void TearDown() override {
    ServedTest::TearDown();
    testsupport::UnsetEnvironment("SOCKWELL_SETTINGS");
  }
};

TEST_P(RequestCap, RequestOverTheCapIsRefusedAndServingGoesOn) {
  testsupport::UseSettings(directory_.path() / "settings.ini",
                           "[SOFTWARE\\Sockwell]\nMaxRequestBytes=" + std::to_string(kLimit) + "\n");
  LoggingOn();
  // One record, so every client lands in record 0.
  const uint16_t port = OpenServer("s", 1, {{"", "OnRequest"}});
  host_.RegisterProcedure("OnRequest",
                          [&] { EXPECT_EQ(Answer("got " + std::to_string(host_.Text("data").size())), 0); });

  struct Case {
    const char* label;
    std::string request;
    std::string sentence = "Recv failed! The request is larger than the server accepts.";
  };
  const std::string head = "POST /up HTTP/1.0\r\nContent-Length: ";
  const std::vector<Case> refused = {
      {"announced body over the cap", head + std::to_string(2 * kLimit) + "\r\n\r\nabc"},
      {"announced body of more digits than any number", head + std::string(40, '9') + "\r\n\r\nabc"},
      // Past the head's own cap (64 KB by default) first.
      {"first line without its CR", "GET /" + std::string(3 * kLimit / 2, 'a'),
       "Recv failed! The request head is larger than the server accepts."},
      {"whole body over the cap", head + std::to_string(kLimit + 10) + "\r\n\r\n" + std::string(kLimit + 10, 'b')},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.label);
    host_.ClearMessageBoxes();
    LoopbackClient client(port);
    // The server may close before all is sent.
    (void)client.Send(c.request);
    EXPECT_TRUE(client.EndedByServer());
    const std::string& sentence = c.sentence;
    EXPECT_TRUE(host_.PumpUntil(
        [&] {
          const blockview::Record r = RecordAt("s", 0);
          return r.state == 0 && r.receiving == 0 && Boxes() == std::vector<std::string>{sentence};
        },
        30s));
    EXPECT_EQ(RecordAt("s", 0).errorText, sentence);
    EXPECT_EQ(RecordAt("s", 0).errorCode, 10055);
    EXPECT_LE(RecordAt("s", 0).closedCapacity, 32760) << "the refused request's buffer is kept";
    EXPECT_TRUE(host_.procedureCalls().empty());

    // The next request within the cap is answered.
    LoopbackClient next(port);
    const std::string body(kLimit / 2, 'c');
    ASSERT_TRUE(next.Send(head + std::to_string(body.size()) + "\r\n\r\n" + body));
    std::string reply;
    ASSERT_TRUE(host_.PumpUntil([&] { return !host_.procedureCalls().empty(); }, 30s));
    EXPECT_TRUE(next.ReadToEnd(&reply));
    EXPECT_EQ(servedtest::BodyOf(reply).rfind("got ", 0), 0u) << reply.substr(0, 200);
    host_.ClearProcedureCalls();
    // Wait for the answer's thread before the next case looks at record 0.
    ASSERT_TRUE(FirstRecordClosed("s"));
  }
  DisposeAndDrain("s");
  // Logging off closes the trace log's descriptor.
  ASSERT_EQ(Call("AboutSockwell", {Arg::Num(0), Arg::Ref("ws")}), 0);
}

// A cap below the receive buffer's first size holds as well; a request
// that grew the buffer and was then given up frees it at once.
TEST_P(RequestCap, SmallCapHoldsAndAnAbortedRequestsBufferIsFreed) {
  testsupport::UseSettings(directory_.path() / "settings.ini", "[SOFTWARE\\Sockwell]\nMaxRequestBytes=1000\n");
  const uint16_t port = OpenServer("s", 1, {{"", "OnRequest"}});
  host_.RegisterProcedure("OnRequest",
                          [&] { EXPECT_EQ(Answer("got " + std::to_string(host_.Text("data").size())), 0); });
  const auto recordIsBack = [&] {
    const blockview::Record r = RecordAt("s", 0);
    return r.state == 0 && r.receiving == 0 && CountersOf("s").threadCount == 0;
  };
  {
    LoopbackClient client(port);
    (void)client.Send("POST /up HTTP/1.0\r\nContent-Length: 4970\r\n\r\n" + std::string(4970, 'b'));
    EXPECT_TRUE(client.EndedByServer());
    ASSERT_TRUE(host_.PumpUntil(recordIsBack, 30s));
    EXPECT_EQ(RecordAt("s", 0).errorText, "Recv failed! The request is larger than the server accepts.");
    EXPECT_TRUE(host_.procedureCalls().empty());
  }
  {
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send("GET /" + std::string(500, 'a') + " HTTP/1.0\r\n"));
    ASSERT_TRUE(host_.PumpUntil([&] { return !host_.procedureCalls().empty(); }, 30s));
    std::string reply;
    EXPECT_TRUE(client.ReadToEnd(&reply));
    EXPECT_EQ(servedtest::BodyOf(reply), "got 515");
    ASSERT_TRUE(host_.PumpUntil(recordIsBack, 30s));
  }
  DisposeAndDrain("s");

  // A request that grew the buffer and whose client went away.
  testsupport::UseSettings(directory_.path() / "settings.ini", "[SOFTWARE\\Sockwell]\nMaxRequestBytes=1000000\n");
  const uint16_t second = OpenServer("t", 1, {{"", "OnRequest"}});
  {
    LoopbackClient client(second);
    ASSERT_TRUE(client.Send("POST /up HTTP/1.0\r\nContent-Length: 500000\r\n\r\n" + std::string(200000, 'c')));
    // The receive thread takes in every byte before it sees the close.
    client.Close();
  }
  ASSERT_TRUE(host_.PumpUntil(
      [&] {
        return RecordAt("t", 0).state == 0 && RecordAt("t", 0).receiving == 0 && CountersOf("t").threadCount == 0;
      },
      30s));
  EXPECT_LE(RecordAt("t", 0).closedCapacity, 32760) << "the aborted request's buffer is kept";
  DisposeAndDrain("t");
}

INSTANTIATE_BOTH_BUILDS(RequestCap);

}  // namespace
