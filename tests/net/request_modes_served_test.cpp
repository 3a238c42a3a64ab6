// A request as a handler procedure is given it, end to end through our host
// in both builds, for raw requests from loopback clients: the data decoded
// once by the server modes, the arguments split on their separators as
// sent and decoded once each, the lengths and line ends a request may
// have, and the requests the server refuses (closed, the error recorded,
// no procedure run, the record's buffer back to its first size).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/net/served_fixture.h"

namespace {

using host::Arg;
using servedtest::LoopbackClient;
using namespace std::chrono_literals;

constexpr int32_t kFirstBufferSize = 32760;

struct Modes {
  int dontConvert = 0, keepLinefeeds = 0, dontConvertFL = 0, keepLFFirstLine = 0;
};

// What the procedure was given: the data field and the arguments list as
// "name=value;" for each row.
struct Seen {
  std::string data, args;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  std::string shown;
  for (char c : s.data) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return out << "{data \"" << shown << "\" args \"" << s.args << "\"}";
}

// A request, the modes it is served under, and what the procedure sees.
struct Case {
  const char* label;
  Modes modes;
  std::string request;
  Seen seen;
};

class RequestModes : public servedtest::ServedTest {
 protected:
  void TearDown() override {
    ServedTest::TearDown();
    testsupport::UnsetEnvironment("SOCKWELL_SETTINGS");
  }

  // One record, so every request lands in record 0; arguments decoded.
  uint16_t Open(const Modes& modes, const std::string& alias = "") {
    const uint16_t port = OpenServer("s", 1, {{"", "OnRequest"}});
    SetModes(modes);
    if (!alias.empty()) {
      EXPECT_EQ(Call("TCP.SetServerHandlers",
                     {Arg::Ref("s"), Arg::Ref("handlers_s"), Arg::Text("pattern"), Arg::Text("procedure"),
                      Arg::Text("conn"), Arg::Text("data"), Arg::Text(alias)}),
                0);
    }
    host_.DefineText("name");
    host_.DefineText("value");
    host_.DefineList("args", {"name", "value"});
    EXPECT_EQ(Call("TCP.SetParsedArgsList", {Arg::Ref("s"), Arg::Text("args"), Arg::Num(1)}), 0);
    host_.RegisterProcedure("OnRequest", [&] {
      Seen s{host_.Text("data"), ""};
      for (int row = 1; row <= host_.RowCount("args"); ++row)
        s.args += host_.CellText("args", row, "name") + "=" + host_.CellText("args", row, "value") + ";";
      seen_.push_back(s);
      EXPECT_EQ(Answer("ok"), 0);
    });
    return port;
  }

  // Auto-read and auto-close on, the conversions as `modes` has them.
  void SetModes(const Modes& modes) {
    EXPECT_EQ(Call("TCP.SetServerModes",
                   {Arg::Ref("s"), Arg::Num(1), Arg::Num(1), Arg::Num(modes.dontConvert), Arg::Num(modes.keepLinefeeds),
                    Arg::Num(modes.dontConvertFL), Arg::Num(modes.keepLFFirstLine)}),
              0);
  }

  // Serves each case in turn on one server (its arguments also split on
  // `alias`), under the case's modes, and disposes of the server.
  void ExpectEachServed(const std::vector<Case>& cases, const std::string& alias = "") {
    const uint16_t port = Open({}, alias);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      SetModes(c.modes);
      EXPECT_EQ(Serve(port, c.request), c.seen);
    }
    DisposeAndDrain("s");
  }

  // Sends `request` and waits for its answer: what the procedure saw.
  Seen Serve(uint16_t port, const std::string& request) {
    const size_t before = seen_.size();
    LoopbackClient client(port);
    EXPECT_TRUE(client.Send(request));
    EXPECT_TRUE(host_.PumpUntil([&] { return seen_.size() > before; }, 30s));
    std::string reply;
    EXPECT_TRUE(client.ReadToEnd(&reply));
    EXPECT_EQ(servedtest::BodyOf(reply), "ok");
    EXPECT_TRUE(FirstRecordClosed("s"));
    if (seen_.size() != before + 1) return {"(not served)", ""};
    return seen_.back();
  }

  // Sends `request`, expects the server to close without running the
  // procedure, and gives the record's error text.
  std::string Refused(uint16_t port, const std::string& request) {
    const size_t before = seen_.size();
    LoopbackClient client(port);
    (void)client.Send(request);  // the server may close before all is sent
    EXPECT_TRUE(client.EndedByServer());
    EXPECT_TRUE(host_.PumpUntil(
        [&] {
          const blockview::Record r = RecordAt("s", 0);
          return r.state == 0 && r.receiving == 0 && CountersOf("s").threadCount == 0;
        },
        30s));
    EXPECT_EQ(seen_.size(), before) << "the procedure ran";
    const blockview::Record r = RecordAt("s", 0);
    EXPECT_LE(r.closedCapacity, kFirstBufferSize) << "the refused request's buffer is kept";
    return r.errorText + " (" + std::to_string(r.errorCode) + ")";
  }

  std::vector<Seen> seen_;
};

TEST_P(RequestModes, DataIsDecodedOnceByTheServerModes) {
  const std::string post = "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nv=100%2541";
  const std::vector<Case> cases = {
      {"an escaped percent sign stays a percent sign",
       {},
       "GET /p?v=100%2541 HTTP/1.1\r\n",
       {"GET /p?v=100%41 HTTP/1.1\r", "v=100%41;"}},
      {"the body decoded once", {}, post, {"POST /p HTTP/1.1\rContent-Length: 10\r\rv=100%41", "v=100%41;"}},
      {"dontConvertFL keeps the first line as sent",
       {0, 0, 1, 0},
       "GET /p?a=%41+b&c=1 HTTP/1.1\r\n",
       {"GET /p?a=%41+b&c=1 HTTP/1.1\r", "a=A b;c=1;"}},
      {"dontConvertFL with the rest decoded",
       {0, 0, 1, 0},
       "POST /%41 HTTP/1.1\r\nX: %42\r\nContent-Length: 3\r\n\r\nc=+",
       {"POST /%41 HTTP/1.1\rX: B\rContent-Length: 3\r\rc= ", "c= ;"}},
      {"keepLinefeeds without dontConvert",
       {0, 1, 0, 0},
       "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\na=%41",
       {"POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\na=A", "a=A;"}},
      {"dontConvert keeps the rest as sent",
       {1, 0, 0, 0},
       post,
       {"POST /p HTTP/1.1\rContent-Length: 10\r\rv=100%2541", "v=100%41;"}},
  };
  ExpectEachServed(cases);
}

TEST_P(RequestModes, ArgumentsAreSplitAsSentAndDecodedOnce) {
  const std::vector<Case> cases = {
      {"an escaped '&' is part of the value",
       {},
       "GET /q?a=x%26y&b=2 HTTP/1.1\r\n",
       {"GET /q?a=x&y|b=2 HTTP/1.1\r", "a=x&y;b=2;"}},
      {"the delimiter alias does not stop the split",
       {},
       "GET /q?a=1&b=2 HTTP/1.1\r\n",
       {"GET /q?a=1|b=2 HTTP/1.1\r", "a=1;b=2;"}},
      {"a pair without '=' is a name with an empty value",
       {},
       "GET /q?flag&name=x HTTP/1.1\r\n",
       {"GET /q?flag|name=x HTTP/1.1\r", "flag=;name=x;"}},
      {"a form pair without '='",
       {},
       "POST /f HTTP/1.1\r\nContent-Length: 13\r\n\r\nflag&name=x+y",
       {"POST /f HTTP/1.1\rContent-Length: 13\r\rflag&name=x y", "flag=;name=x y;"}},
      {"only the body's bytes are parsed",
       {},
       "POST /f HTTP/1.1\r\nContent-Length: 7\r\n\r\na=1&b=2GET /next HTTP/1.1\r\n",
       {"POST /f HTTP/1.1\rContent-Length: 7\r\ra=1&b=2GET /next HTTP/1.1\r", "a=1;b=2;"}},
      {"an escaped '=' is part of the name",
       {},
       "POST /f HTTP/1.1\r\nContent-Length: 9\r\n\r\nk%3Dv=1&w",
       {"POST /f HTTP/1.1\rContent-Length: 9\r\rk=v=1&w", "k=v=1;w=;"}},
  };
  ExpectEachServed(cases, "|");
}

TEST_P(RequestModes, LengthsAndLineEndsARequestMayHave) {
  const std::vector<Case> cases = {
      {"a bare CR LF CR before the body",
       {},
       "POST /p HTTP/1.1\r\nContent-Length: 6\r\n\r%41%41",
       {"POST /p HTTP/1.1\rContent-Length: 6\r\rAA", "AA=;"}},
      {"a request line ending in a bare LF", {}, "GET /bare?a=1 HTTP/1.1\n", {"GET /bare?a=1 HTTP/1.1\n", "a=1;"}},
      {"head lines ending in a bare LF",
       {},
       "POST /p HTTP/1.1\nContent-Length: 3\n\nb=2",
       {"POST /p HTTP/1.1\nContent-Length: 3\n\nb=2", "b=2;"}},
      {"the same length twice",
       {},
       "POST /p HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nz",
       {"POST /p HTTP/1.1\rContent-Length: 1\rContent-Length: 1\r\rz", "z=;"}},
  };
  ExpectEachServed(cases);
}

TEST_P(RequestModes, UnusableLengthsAreRefused) {
  const uint16_t port = Open({});
  const std::string head = "POST /p HTTP/1.1\r\n";
  const std::string sentence = "Recv failed! The request's Content-Length is not valid. (10022)";
  struct Refusal {
    const char* label;
    std::string request;
  };
  const std::vector<Refusal> cases = {
      {"negative", head + "Content-Length: -5\r\n\r\nabc"},
      {"not a number", head + "Content-Length: abc\r\n\r\nabc"},
      {"digits and more", head + "Content-Length: 3x\r\n\r\nabc"},
      {"empty", head + "Content-Length:\r\n\r\nabc"},
      {"two that differ", head + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Refused(port, c.request), sentence);
    // The server goes on.
    EXPECT_EQ(Serve(port, "GET /next?n=1 HTTP/1.1\r\n").args, "n=1;");
  }
  DisposeAndDrain("s");
}

// The head and the rows of arguments have caps of their own (settings).
TEST_P(RequestModes, HeadAndArgumentRowsHaveCaps) {
  testsupport::UseSettings(directory_.path() / "settings.ini",
                           "[SOFTWARE\\Sockwell]\nMaxHeadBytes=2000\nMaxArgumentRows=3\n");
  LoggingOn();
  const uint16_t port = Open({});
  const std::string sentence = "Recv failed! The request head is larger than the server accepts. (10055)";
  EXPECT_EQ(Refused(port, "GET /" + std::string(100000, 'a')), sentence) << "a line without its end";
  EXPECT_EQ(Refused(port, "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n"), sentence);
  EXPECT_EQ(Refused(port, "POST /p HTTP/1.1\r\nX: " + std::string(3000, 'h') + "\r\nContent-Length: 1\r\n\r\nz"),
            sentence);
  // A head within the cap with a larger body.
  const std::string body = "a=" + std::string(5000, 'b');
  EXPECT_EQ(Serve(port, "POST /p HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body).args,
            "a=" + std::string(5000, 'b') + ";");
  EXPECT_EQ(Serve(port, "GET /q?a=1&b=2&c=3&d=4&e=5 HTTP/1.1\r\n").args, "a=1;b=2;c=3;");
  const std::string log = directory_.Read("SockwellLog.txt");
  EXPECT_NE(log.find("Arguments beyond the row limit dropped: 2\n"), std::string::npos) << log;
  DisposeAndDrain("s");
  ASSERT_EQ(Call("AboutSockwell", {Arg::Num(0), Arg::Ref("ws")}), 0);
}

INSTANTIATE_BOTH_BUILDS(RequestModes);

}  // namespace
