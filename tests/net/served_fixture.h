// A server session set up by the host program's own commands
// (TCP.SetServerModes, TCP.SetServerHandlers, TCP.OpenServer), loopback
// clients for it, and the checks every served test ends with: no data or
// listener thread of the library running, the dispatch gate open, no
// descriptor or thread of the process left over beyond the baseline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/blocks.h"
#include "platform/sockets.h"
#include "tests/net/server_fixture.h"
#include "tests/support/loopback_client.h"

namespace servedtest {

using host::Arg;
using namespace std::chrono_literals;
// The loopback helpers, under the names the served tests know them by.
using nettest::FreePort;
using nettest::kLoopback;
using nettest::LoopbackClient;
using nettest::OpenDescriptors;
using nettest::ProcessThreads;

// The instrumented lanes run fewer and smaller requests: their threads and
// copies cost many times the plain build's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif
#else
constexpr bool kInstrumented = false;
#endif

// The body of an HTTP/1.0 answer, or "(no answer)" when none came whole.
// A loopback datagram socket bound to a free port, with a receive time-out
// so that a lost answer fails the run instead of hanging it.
inline plat::SocketHandle OpenDatagramClient() {
  plat::SocketHandle socket = plat::OpenSocket(plat::SocketType::Datagram);
  plat::BindSocket(socket, plat::MakeSocketAddress(kLoopback, 0));
  plat::SetSocketOption(socket, plat::SocketOption::ReceiveTimeout, 30000);
  return socket;
}

// Sends `text` to the server and gives its answer, or "(none)".
inline std::string ExchangeDatagram(plat::SocketHandle socket, const plat::SocketAddress& server,
                                    const std::string& text) {
  char reply[256];
  plat::SocketAddress from;
  const bool sent = plat::SendToSocket(socket, text.data(), static_cast<int32_t>(text.size()), 0, server) ==
                    static_cast<int32_t>(text.size());
  const int32_t got = sent ? plat::RecvFromSocket(socket, reply, sizeof reply, 0, &from) : -1;
  return got > 0 ? std::string(reply, static_cast<size_t>(got)) : "(none)";
}

inline std::string BodyOf(const std::string& reply) {
  const size_t head = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.0 200 OK\r\n", 0) != 0 || head == std::string::npos) return "(no answer: " + reply + ")";
  return reply.substr(head + 4);
}

inline std::string HttpAnswer(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

struct Row {
  std::string pattern, procedure;
};

// What a test's client threads found wrong: the first ten, for the message.
class WrongAnswers {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> guard(lock_);
    if (list_.size() < 10) list_.push_back(what);
  }
  std::vector<std::string> list() {
    std::lock_guard<std::mutex> guard(lock_);
    return list_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> list_;
};

struct ClientsRun {
  bool finished = false;  // every client thread ended within the bound
  std::vector<std::string> wrong;
};

class ServedTest : public nettest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    descriptors_ = OpenDescriptors();
    threads_ = ProcessThreads();
  }
  void TearDown() override {
    const std::vector<int> slots = OpenSlots();
    for (int slot : slots) EXPECT_EQ(blockview::Of(unicode()).CountersOf(Block(), slot).dispatchCount, 0) << slot;
    NetTest::TearDown();
    ExpectServerThreadsEnded(slots);
    // A data thread lowers its count as its last step and then ends: wait
    // (bounded) for the process's threads and descriptors to be back.
    EXPECT_TRUE(host_.PumpUntil([&] { return ProcessThreads() == threads_; }, 30s))
        << ProcessThreads() << " threads, " << threads_ << " before";
    EXPECT_EQ(OpenDescriptors(), descriptors_) << "a descriptor was left open";
    EXPECT_EQ(host_.offThreadCallbacks(), 0) << "the host was called from a network thread";
  }

  // A TCP server session `session` on a free port, set up by the commands a
  // host program uses: auto-read, the given auto-close, the handler rows,
  // the data field `data` (binary when asked), the connection id into
  // `conn`.
  // `chunkSize`, when given, also sizes the listener's socket buffers.
  uint16_t OpenServer(const std::string& session, int records, const std::vector<Row>& rows, bool autoClose = true,
                      bool binaryData = false, int chunkSize = 0) {
    EXPECT_EQ(NewSession(session, {1}), 0);
    if (chunkSize > 0) {
      EXPECT_EQ(Call("TCP.SetChunkSize", {Arg::Ref(session), Arg::Num(chunkSize)}), 0);
    }
    EXPECT_EQ(Call("TCP.SetServerModes", {Arg::Ref(session), Arg::Num(1), Arg::Num(autoClose ? 1 : 0)}), 0);
    for (const char* field : {"pattern", "procedure"})
      if (!host_.HasVariable(field)) host_.DefineText(field);
    if (!host_.HasVariable("data")) binaryData ? host_.DefineBinary("data") : host_.DefineText("data");
    if (!host_.HasVariable("conn")) host_.DefineNumber("conn");
    const std::string list = "handlers_" + session;
    host_.DefineList(list, {"pattern", "procedure"});
    for (const Row& row : rows)
      host_.AddRow(list, {host::Value::Latin1(row.pattern), host::Value::Latin1(row.procedure)});
    EXPECT_EQ(Call("TCP.SetServerHandlers", {Arg::Ref(session), Arg::Ref(list), Arg::Text("pattern"),
                                             Arg::Text("procedure"), Arg::Text("conn"), Arg::Text("data")}),
              0);
    const uint16_t port = FreePort();
    EXPECT_EQ(Call("TCP.OpenServer", {Arg::Ref(session), Arg::Num(records), Arg::Num(port)}), 0);
    return port;
  }

  // Answers the dispatched request (the connection in `conn`) with `body`.
  int Answer(const std::string& body, const std::string& connection = "conn") {
    if (!host_.HasVariable("reply")) host_.DefineText("reply");
    host_.SetText("reply", HttpAnswer(body));
    return Call("TCP.SendData", {Arg::Ref(connection), Arg::Ref("reply")});
  }

  // Disposes of the session and takes in the "MEMORY CLEANUP" messages of
  // its last sends, so that every block is back.
  void DisposeAndDrain(const std::string& session) {
    EXPECT_EQ(Call("TCP.DisposeSession", {Arg::Ref(session)}), 0);
    EXPECT_TRUE(host_.PumpUntil([&] { return plat::LiveBlockCount() == blocks_; }, 30s))
        << plat::LiveBlockCount() - blocks_ << " blocks left";
  }

  // Waits (bounded) until `session` runs no data thread and its first record
  // is Closed again: the record is free for the next client.
  bool FirstRecordClosed(const std::string& session) {
    return host_.PumpUntil([&] { return CountersOf(session).threadCount == 0 && RecordAt(session, 0).state == 0; },
                           30s);
  }

  // Waits (bounded) until `session` runs no data thread and has no request
  // out to a procedure, then disposes of it as DisposeAndDrain does.
  void DisposeOnceSettled(const std::string& session) {
    EXPECT_TRUE(host_.PumpUntil(
        [&] { return CountersOf(session).threadCount == 0 && CountersOf(session).dispatchCount == 0; }, 30s));
    DisposeAndDrain(session);
  }

  // Runs `count` client threads at once, each `client(c, wrong)`, while
  // this thread pumps the host's messages, which the server needs to answer
  // them (bounded).
  ClientsRun RunClients(int count, const std::function<void(int c, WrongAnswers& wrong)>& client) {
    WrongAnswers wrong;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < count; ++c)
      threads.emplace_back([&, c] {
        client(c, wrong);
        ++finished;
      });
    const bool done = host_.PumpUntil([&] { return finished.load() == count; }, 100s);
    for (std::thread& thread : threads) thread.join();
    return {done, wrong.list()};
  }

  // The path of a request line "GET /path HTTP/1.0" as the data field has it.
  std::string RequestPath() {
    const std::string data = host_.Text("data");
    const size_t start = data.find(' ');
    if (start == std::string::npos) return data;
    const size_t end = data.find(' ', start + 1);
    return data.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }

  int descriptors_ = 0;
  int threads_ = 0;
};

}  // namespace servedtest
