// A server session set up by the host program's own commands
// (TCP.SetServerModes, TCP.SetServerHandlers, TCP.OpenServer), loopback
// clients for it, and the checks every served test ends with: no data or
// listener thread of the library running, the dispatch gate open, no
// descriptor or thread of the process left over beyond the baseline.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/blocks.h"
#include "platform/sockets.h"
#include "tests/net/net_fixture.h"
#include "tests/net/server_view.h"

namespace servedtest {

using host::Arg;
using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x7F000001;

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

// A port nothing listens on now.
inline uint16_t FreePort() {
  plat::SocketHandle probe = plat::OpenSocket(plat::SocketType::Stream);
  plat::BindSocket(probe, plat::MakeSocketAddress(kLoopback, 0));
  plat::SocketAddress local;
  plat::GetLocalAddress(probe, &local);
  plat::CloseSocket(probe);
  return plat::PortOf(local);
}

// Entries of a /proc/self folder: the process's descriptors or threads.
inline int CountEntries(const char* folder) {
  int n = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++n;
  return n;
}
inline int OpenDescriptors() { return CountEntries("/proc/self/fd"); }
inline int ProcessThreads() { return CountEntries("/proc/self/task"); }

// A blocking loopback client. Usable from any thread; it reports instead of
// asserting, so that client threads can collect what went wrong.
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t port, int32_t receiveBuffer = 0) {
    socket_ = plat::OpenSocket(plat::SocketType::Stream);
    if (socket_ == plat::kInvalidSocket) return;
    if (receiveBuffer > 0) plat::SetSocketOption(socket_, plat::SocketOption::ReceiveBuffer, receiveBuffer);
    // A reply that never comes fails the read instead of hanging the test.
    plat::SetSocketOption(socket_, plat::SocketOption::ReceiveTimeout, 30000);
    plat::SetSocketOption(socket_, plat::SocketOption::SendTimeout, 30000);
    connected_ = plat::ConnectSocket(socket_, plat::MakeSocketAddress(kLoopback, port)) == 0;
  }
  ~LoopbackClient() { Close(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }
  uint16_t LocalPort() const {
    plat::SocketAddress local;
    plat::GetLocalAddress(socket_, &local);
    return plat::PortOf(local);
  }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int32_t piece = static_cast<int32_t>(std::min<size_t>(bytes.size() - sent, 1 << 20));
      const int32_t n = plat::SendSocket(socket_, bytes.data() + sent, piece, 0);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything up to the server's close; false when a read failed first.
  bool ReadToEnd(std::string* out) {
    char chunk[16384];
    for (;;) {
      const int32_t n = plat::RecvSocket(socket_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return false;
      out->append(chunk, static_cast<size_t>(n));
    }
  }
  // One byte or the end: true when the server closed the connection.
  bool ClosedByServer() {
    char byte;
    return plat::RecvSocket(socket_, &byte, 1, 0) <= 0;
  }
  // Reads (and drops) until the server ends the connection: true for its
  // close or reset, false when the read timed out instead.
  bool EndedByServer() {
    char chunk[16384];
    for (;;) {
      const int32_t n = plat::RecvSocket(socket_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return plat::LastSocketError() == 10054;
    }
  }
  // Reads one byte, then closes with an RST instead of a FIN.
  bool ReadOneAndReset() {
    char byte;
    const bool got = plat::RecvSocket(socket_, &byte, 1, 0) == 1;
    plat::SetSocketLinger(socket_, true, 0);
    Close();
    return got;
  }
  void Close() {
    if (socket_ != plat::kInvalidSocket) plat::CloseSocket(socket_);
    socket_ = plat::kInvalidSocket;
  }

 private:
  plat::SocketHandle socket_ = plat::kInvalidSocket;
  bool connected_ = false;
};

// The body of an HTTP/1.0 answer, or "(no answer)" when none came whole.
inline std::string BodyOf(const std::string& reply) {
  const size_t head = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.0 200 OK\r\n", 0) != 0 || head == std::string::npos) return "(no answer: " + reply + ")";
  return reply.substr(head + 4);
}

inline std::string HttpAnswer(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

struct Row {
  std::string pattern, procedure;
};

class ServedTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    descriptors_ = OpenDescriptors();
    threads_ = ProcessThreads();
  }
  void TearDown() override {
    std::vector<int> slots;
    for (const std::string& field : sessions_)
      if (host_.HasVariable(field) && host_.Number(field) != 0) slots.push_back(Slot(field));
    for (int slot : slots) {
      const serverview::Counters c = unicode() ? serverview::unicode::CountersOf(Block(), slot)
                                               : serverview::eightbit::CountersOf(Block(), slot);
      EXPECT_EQ(c.dispatchCount, 0) << slot;
    }
    NetTest::TearDown();
    for (int slot : slots) {
      const serverview::Counters c = unicode() ? serverview::unicode::CountersOf(Block(), slot)
                                               : serverview::eightbit::CountersOf(Block(), slot);
      EXPECT_EQ(c.threadCount, 0) << slot;
      EXPECT_EQ(c.listenerRunning, 0) << slot;
      EXPECT_EQ(c.networkThreadCount, 0);
    }
    // A data thread lowers its count as its last step and then ends: wait
    // (bounded) for the process's threads and descriptors to be back.
    EXPECT_TRUE(host_.PumpUntil([&] { return ProcessThreads() == threads_; }, 30s))
        << ProcessThreads() << " threads, " << threads_ << " before";
    EXPECT_EQ(OpenDescriptors(), descriptors_) << "a descriptor was left open";
    EXPECT_EQ(host_.offThreadCallbacks(), 0) << "the host was called from a network thread";
  }

  int Slot(const std::string& session) { return recordview::SlotOf(host_.Number(session)); }
  serverview::Counters CountersOf(const std::string& session) {
    return unicode() ? serverview::unicode::CountersOf(Block(), Slot(session))
                     : serverview::eightbit::CountersOf(Block(), Slot(session));
  }
  serverview::Record RecordAt(const std::string& session, int index) {
    return unicode() ? serverview::unicode::RecordAt(Block(), Slot(session), index)
                     : serverview::eightbit::RecordAt(Block(), Slot(session), index);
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
    for (const Row& row : rows) host_.AddRow(list, {host::Value::Latin1(row.pattern), host::Value::Latin1(row.procedure)});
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
