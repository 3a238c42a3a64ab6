// The dispatch's argument parsing on its own, over stored requests as they
// came: the pairs split on their separators as sent, each name and value
// decoded once, the first line's and the body's bounds, and the row cap.
#include "events/parse_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Rows(const std::string& request, bool decode = true, size_t maxRows = 1000, size_t* dropped = nullptr) {
  const events::RequestArguments parsed =
      events::ParseRequestArguments(reinterpret_cast<const uint8_t*>(request.data()), request.size(), decode, maxRows);
  if (dropped) *dropped = parsed.dropped;
  if (!parsed.fillsList) return "(list untouched)";
  std::string rows;
  for (const events::ArgumentRow& row : parsed.rows) rows += row.name + "=" + row.value + ";";
  return rows;
}

TEST(RequestArguments, PairsAsSent) {
  struct Case {
    const char* label;
    std::string request;
    bool decode;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"decoded once", "GET /p?v=100%2541&w=a+b HTTP/1.1\r\n", true, "v=100%41;w=a b;"},
      {"as sent without decoding", "GET /p?v=100%2541&w=a+b HTTP/1.1\r\n", false, "v=100%2541;w=a+b;"},
      {"an escaped '&' stays in its value", "GET /q?a=x%26y&b=2 HTTP/1.1\r\n", true, "a=x&y;b=2;"},
      {"a pair without '='", "GET /q?flag&name=x HTTP/1.1\r\n", true, "flag=;name=x;"},
      {"the last pair without '='", "GET /q?a=1&flag HTTP/1.1\r\n", true, "a=1;flag=;"},
      {"empty pairs hold nothing", "GET /q?&&a=1&&=2& HTTP/1.1\r\n", true, "a=1;=2;"},
      {"a raw blank inside a value", "GET /q?a=two words HTTP/1.1\r\n", true, "a=two words;"},
      {"a request line without version", "GET /q?a=1\r\n", true, "a=1;"},
      {"a bare LF ends the request line", "GET /q?a=1 HTTP/1.1\nb=2\n", true, "a=1;"},
      {"no '?': the list is emptied", "GET /plain HTTP/1.1\r\n", true, ""},
      {"lower-case get is no GET", "get /q?a=1 HTTP/1.1\r\n", true, "(list untouched)"},
      {"the body within its length", "POST /f HTTP/1.1\r\nContent-Length: 7\r\n\r\na=1&b=2GET /x HTTP/1.1\r\n", true,
       "a=1;b=2;"},
      {"the body's pairs end at a line end", "POST /f HTTP/1.1\r\nContent-Length: 9\r\n\r\na=1\r\nb=2", true, "a=1;"},
      {"a bare CR LF CR before the body", "POST /f HTTP/1.1\r\nContent-Length: 7\r\n\r%41=%42", true, "A=B;"},
      {"bare LF line ends", "PUT /f HTTP/1.1\nContent-Length: 3\n\nc=d", true, "c=d;"},
      {"a body without a length", "POST /f HTTP/1.1\r\n\r\na=1", true, ""},
      {"a head that has not ended", "POST /f HTTP/1.1\r\nContent-Length: 3\r\n", true, "(list untouched)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Rows(c.request, c.decode), c.rows);
  }
}

TEST(RequestArguments, RowsPastTheCapAreCountedAndDropped) {
  std::string body;
  const int pairs = 1000000;
  body.reserve(static_cast<size_t>(pairs) * 8);
  for (int i = 0; i < pairs; ++i) body += (i ? "&k" : "k") + std::to_string(i % 10) + "=v";
  const std::string request = "POST /f HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t dropped = 0;
  const std::string rows = Rows(request, true, 3, &dropped);
  EXPECT_EQ(rows, "k0=v;k1=v;k2=v;");
  EXPECT_EQ(dropped, static_cast<size_t>(pairs - 3));
  EXPECT_EQ(Rows("GET /q?a=1&b=2 HTTP/1.1\r\n", true, 0, &dropped), "");
  EXPECT_EQ(dropped, 2u);
}

}  // namespace
