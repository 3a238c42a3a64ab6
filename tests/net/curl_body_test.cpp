// Request bodies from curl, end to end through our host in both builds:
// GET, and POST bodies from 0 bytes to 50 MB (less in the instrumented
// lanes), each seen by the handler procedure byte for byte. The session
// keeps the request as it came (no decoding, line feeds kept) and hands it
// to a binary data field; the procedure answers with the body's length and
// digest, which the test compares with what curl sent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/served_fixture.h"
#include "tests/support/child_process.h"

namespace {

using host::Arg;
using namespace std::chrono_literals;

uint64_t Fnv1a(const uint8_t* bytes, size_t length) {
  uint64_t hash = 1469598103934665603ull;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// Every byte value, CR LF pairs, escapes and '+' among them.
std::vector<uint8_t> BodyOfSize(size_t size) {
  std::vector<uint8_t> body(size);
  uint32_t x = 0x12345678u ^ static_cast<uint32_t>(size);
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    body[i] = static_cast<uint8_t>(x >> 24);
  }
  const std::string tricky = "\r\n\r\n%41+&=\r\r\n";
  for (size_t i = 0; i < tricky.size() && size / 2 + i < size; ++i)
    body[size / 2 + i] = static_cast<uint8_t>(tricky[i]);
  return body;
}

std::string Summary(const uint8_t* bytes, size_t length) {
  return "length=" + std::to_string(length) + " fnv=" + std::to_string(Fnv1a(bytes, length));
}

class CurlBodies : public servedtest::ServedTest {
 protected:
  uint16_t OpenRawServer() {
    const uint16_t port = OpenServer("s", 4, {{"", "OnRequest"}}, true, /*binaryData=*/true);
    // Auto-read, auto-close, nothing converted, every line feed kept.
    EXPECT_EQ(Call("TCP.SetServerModes",
                   {Arg::Ref("s"), Arg::Num(1), Arg::Num(1), Arg::Num(1), Arg::Num(1), Arg::Num(1), Arg::Num(1)}),
              0);
    host_.RegisterProcedure("OnRequest", [&] {
      const host::Bytes request = host_.Binary("data");
      const std::string text(request.begin(), request.end());
      firstLine_ = text.substr(0, text.find("\r\n"));
      const size_t head = text.find("\r\n\r\n");
      if (head == std::string::npos) {
        Answer("no head");
        return;
      }
      Answer(Summary(request.data() + head + 4, request.size() - head - 4));
    });
    return port;
  }

  // Runs curl on its own thread while this thread pumps the host's messages.
  std::string Curl(const std::string& arguments) {
    std::atomic<bool> done{false};
    std::string output;
    std::thread client([&] {
      output = testsupport::CommandOutput("curl -s --max-time 100 -H 'Expect:' " + arguments);
      done = true;
    });
    const bool finished = host_.PumpUntil([&] { return done.load(); }, 110s);
    client.join();
    EXPECT_TRUE(finished);
    return output;
  }

  std::string firstLine_;
};

TEST_P(CurlBodies, GetAndPostBodiesReachTheHandlerExactly) {
  const uint16_t port = OpenRawServer();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  EXPECT_EQ(Curl("'" + base + "/get?a=%41+b'"), Summary(nullptr, 0));
  EXPECT_EQ(firstLine_, "GET /get?a=%41+b HTTP/1.1");

  std::vector<size_t> sizes = {0, 1, 2, 1000, 32755, 32756, 32757, 32760, 65536 + 7, 1000000};
  sizes.push_back(servedtest::kInstrumented ? 4u << 20 : 50u << 20);
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> body = BodyOfSize(size);
    const std::string file = (directory_.path() / "body.bin").string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    EXPECT_EQ(Curl("--data-binary @" + file + " " + base + "/post/" + std::to_string(size)),
              Summary(body.data(), body.size()));
    EXPECT_EQ(firstLine_, "POST /post/" + std::to_string(size) + " HTTP/1.1");
  }
  EXPECT_TRUE(host_.PumpUntil([&] { return CountersOf("s").dispatchCount == 0; }, 30s));
  DisposeAndDrain("s");
}

INSTANTIATE_BOTH_BUILDS(CurlBodies);

}  // namespace
