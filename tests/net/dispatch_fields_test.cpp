// What a handler procedure is given, end to end through our host in both
// builds: the row whose pattern begins the request (letters without case),
// the matched pattern, the data with the pattern cut off, the arguments
// list of a GET or of a POST body, the connection id and the caller's
// address, for raw requests from loopback clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/served_fixture.h"

namespace {

using host::Arg;
using servedtest::LoopbackClient;
using namespace std::chrono_literals;

struct Seen {
  std::string procedure, pattern, data, caller, args;
  double connection = 0;
};

class DispatchFields : public servedtest::ServedTest {};

TEST_P(DispatchFields, HandlerGetsItsRowsFieldsAndArguments) {
  const uint16_t port = OpenServer("s", 4, {{"GET /a", "OnA"}, {"", "OnDefault"}});
  host_.DefineText("name");
  host_.DefineText("value");
  host_.DefineList("args", {"name", "value"});
  ASSERT_EQ(Call("TCP.SetParsedArgsList", {Arg::Ref("s"), Arg::Text("args"), Arg::Num(1)}), 0);
  std::vector<Seen> seen;
  auto note = [&](const char* procedure) {
    Seen s{procedure, host_.Text("pattern"), host_.Text("data"), host_.Text("procedure"), "", host_.Number("conn")};
    for (int row = 1; row <= host_.RowCount("args"); ++row)
      s.args += host_.CellText("args", row, "name") + "=" + host_.CellText("args", row, "value") + ";";
    seen.push_back(s);
    EXPECT_EQ(Answer("ok"), 0);
  };
  host_.RegisterProcedure("OnA", [&] { note("OnA"); });
  host_.RegisterProcedure("OnDefault", [&] { note("OnDefault"); });

  struct Case {
    const char* request;
    const char* procedure;
    const char* pattern;
    const char* data;
    const char* args;
  };
  const std::vector<Case> cases = {
      // The pattern matches without case; the method is GET for the
      // arguments only in capitals, so "get" leaves the list alone.
      {"get /a/b?x=1 HTTP/1.1\r\n", "OnA", "GET /a", "/b?x=1 HTTP/1.1\r", ""},
      {"GET /a/c?y=2 HTTP/1.1\r\n", "OnA", "GET /a", "/c?y=2 HTTP/1.1\r", "y=2;"},
      {"GET /p?a=1&b=two%20words HTTP/1.1\r\n", "OnDefault", "", "GET /p?a=1&b=two words HTTP/1.1\r",
       "a=1;b=two words;"},
      // Without "?" the list is emptied.
      {"GET /plain HTTP/1.1\r\n", "OnDefault", "", "GET /plain HTTP/1.1\r", ""},
      // "POST /a" does not begin with "GET /a": the default row takes it.
      {"POST /a HTTP/1.1\r\nContent-Length: 7\r\n\r\na=1&b=2", "OnDefault", "",
       "POST /a HTTP/1.1\rContent-Length: 7\r\ra=1&b=2", "a=1;b=2;"},
      {"POST /form HTTP/1.1\r\nContent-Length: 12\r\n\r\na=1&b=x+y%21", "OnDefault", "",
       "POST /form HTTP/1.1\rContent-Length: 12\r\ra=1&b=x y!", "a=1;b=x y!;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const size_t before = seen.size();
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send(c.request));
    ASSERT_TRUE(host_.PumpUntil([&] { return seen.size() > before || RecordAt("s", 0).errorCode != 0; }, 30s));
    std::string reply;
    EXPECT_TRUE(client.ReadToEnd(&reply));
    ASSERT_EQ(seen.size(), before + 1);
    const Seen& s = seen.back();
    EXPECT_EQ(s.procedure, c.procedure);
    EXPECT_EQ(s.pattern, c.pattern);
    EXPECT_EQ(s.data, c.data);
    EXPECT_EQ(s.args, c.args);
    EXPECT_NE(s.connection, 0);
    EXPECT_EQ(s.caller, "127.0.0.1:" + std::to_string(client.LocalPort()));
    EXPECT_EQ(servedtest::BodyOf(reply), "ok");
  }
  DisposeAndDrain("s");
}

INSTANTIATE_BOTH_BUILDS(DispatchFields);

}  // namespace
