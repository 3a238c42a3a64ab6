// The data-transfer commands end to end through our host (8-bit build),
// against loopback peers in the same run:
//   - a 10 MB list of 100-byte rows, sent by a peer and read back with
//     TCP.ReadListData and with TCP.ReadLine in a loop, next to Python's
//     buffered socket.makefile().readline() reading the same bytes;
//   - TCP.SendData of 10 MB and of 100 MB to a peer that reads and
//     discards, next to a plain send loop of the same bytes.
// Prints MB/s of each and the ratios.
//
//   bench/run transfer
//
// For a profiler, one part alone: `bench/run transfer read` (the readers),
// `send` (the sends), `list` or `line` (one reader, ten runs), `send10`
// (ten 10 MB sends, each next to a plain send loop, with their times).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "platform/modules.h"
#include "platform/sockets.h"
#include "tests/support/list_format.h"
#include "tests/support/loopback_listener.h"

namespace {

using Clock = std::chrono::steady_clock;
using host::Arg;

constexpr size_t kRowBytes = 100;
constexpr size_t kListBytes = 10 * 1000 * 1000;
constexpr size_t kRows = kListBytes / kRowBytes;
constexpr double kLoopback = 16777343;  // 127.0.0.1

// 48 'a', ',', 49 'b', CR, LF: a row for the list format (',' then LF),
// for ReadLine (CR; the LF begins the next line) and for Python (LF).
std::string ListBytes() {
  std::string row = std::string(48, 'a') + "," + std::string(49, 'b') + "\r\n";
  std::string all;
  all.reserve(kListBytes);
  for (size_t i = 0; i < kRows; ++i) all += row;
  return all;
}

using Listener = testsupport::LoopbackListener;

void SendAll(plat::SocketHandle socket, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int32_t chunk = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 1 << 20));
    const int32_t n = plat::SendSocket(socket, bytes.data() + done, chunk, 0);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

size_t Drain(plat::SocketHandle socket, size_t expected) {
  static thread_local std::vector<char> buffer(1 << 20);
  size_t got = 0;
  while (got < expected) {
    const int32_t n = plat::RecvSocket(socket, buffer.data(), static_cast<int32_t>(buffer.size()), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class Bench {
 public:
  bool Load() {
    const std::string dir = SOCKWELL_LIBRARY_DIR;
    if (!host_.LoadHandler(dir + "/" + plat::LibraryFileName("Sockherald")) ||
        !host_.LoadCommands(dir + "/" + plat::LibraryFileName("Sockwell"))) {
      std::fprintf(stderr, "cannot load the libraries: %s\n", host_.error().c_str());
      return false;
    }
    host_.DefineNumber("s");
    host_.DefineNumber("conn");
    host_.DefineNumber("localPort");
    host_.DefineText("line");
    host_.DefineText("data");
    host_.DefineBinary("bin");
    testsupport::DefineTextList(host_, "rows", {"c1", "c2"});
    testsupport::DefineFormatList(host_);
    testsupport::FillFormatList(host_, {{"c1", ","}, {"c2", "\n"}});
    return host_.Call("TCP.NewSession", {Arg::Ref("s"), Arg::Text(""), Arg::Text("")}).code() == 0 &&
           host_.Call("TCP.SetListFormat", testsupport::ListFormatArgs("s", "rows")).code() == 0;
  }
  // A client connection to `listener`; the accepted peer socket.
  plat::SocketHandle Connect(const Listener& listener) {
    host_.Call("TCP.OpenClient",
               {Arg::Ref("s"), Arg::Ref("conn"), Arg::Text("localPort"), Arg::Num(kLoopback), Arg::Num(listener.port)});
    return listener.Accept();
  }

  double ReadList(const std::string& bytes) {
    Listener listener;
    plat::SocketHandle peer = Connect(listener);
    std::thread sender([&] { SendAll(peer, bytes); });
    const auto start = Clock::now();
    for (size_t done = 0; done < kRows;) {
      const size_t rows = std::min<size_t>(kRows - done, 50000);
      host_.Call("TCP.ReadListData", {Arg::Ref("conn"), Arg::Num(static_cast<double>(rows))});
      done += rows;
    }
    const double seconds = Since(start);
    sender.join();
    Check(host_.CellText("rows", 50000, "c2") == std::string(49, 'b') + "\r", "ReadListData's last row");
    plat::CloseSocket(peer);
    return seconds;
  }

  double ReadLines(const std::string& bytes) {
    Listener listener;
    plat::SocketHandle peer = Connect(listener);
    std::thread sender([&] { SendAll(peer, bytes); });
    // As a compiled host program calls a command: its number and its
    // parameters are found once, not at every call.
    const int command = *host_.CommandNumber("TCP.ReadLine");
    const std::vector<Arg> args = {Arg::Ref("conn"), Arg::Ref("line")};
    const auto start = Clock::now();
    for (size_t i = 0; i < kRows; ++i) host_.CallNumber(command, args);
    const double seconds = Since(start);
    sender.join();
    Check(host_.Text("line") == "\n" + std::string(48, 'a') + "," + std::string(49, 'b'), "ReadLine's last line");
    plat::CloseSocket(peer);
    return seconds;
  }

  // The socket calls alone of a reader that takes one byte a call, as
  // ReadUntilByte did before it peeked chunks: the floor of its cost.
  static double OneByteCalls(const std::string& bytes) {
    Listener listener;
    plat::SocketHandle client = plat::OpenSocket(plat::SocketType::Stream);
    plat::ConnectSocket(client, plat::MakeSocketAddress(0x7F000001, listener.port));
    plat::SocketHandle peer = listener.Accept();
    std::thread sender([&] { SendAll(peer, bytes); });
    const auto start = Clock::now();
    char byte = 0;
    size_t got = 0;
    while (got < bytes.size() && plat::RecvSocket(client, &byte, 1, 0) == 1) ++got;
    const double seconds = Since(start);
    sender.join();
    Check(got == bytes.size(), "the one-byte reader's bytes");
    plat::CloseSocket(client);
    plat::CloseSocket(peer);
    return seconds;
  }

  // Python's buffered reader on the same bytes: the seconds it reports.
  double Python(const std::string& bytes) {
    Listener listener;
    const std::string script =
        "import socket,sys,time\n"
        "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
        "f=s.makefile('rb')\n"
        "t=time.perf_counter()\n"
        "n=0\n"
        "for i in range(int(sys.argv[2])):\n"
        "    n+=len(f.readline())\n"
        "print(time.perf_counter()-t, n)\n";
    const std::string command =
        "command -p python3 -c \"" + script + "\" " + std::to_string(listener.port) + " " + std::to_string(kRows);
    std::FILE* child = popen(command.c_str(), "r");
    plat::SocketHandle peer = listener.Accept();
    SendAll(peer, bytes);
    double seconds = 0;
    unsigned long long n = 0;
    if (!child || std::fscanf(child, "%lf %llu", &seconds, &n) != 2) seconds = 0;
    if (child) pclose(child);
    plat::CloseSocket(peer);
    Check(n == bytes.size(), "Python's byte count");
    return seconds;
  }

  double SendData(size_t size, bool binary = false) {
    Listener listener;
    plat::SocketHandle peer = Connect(listener);
    if (binary)
      host_.SetBinary("bin", host::Bytes(size, 'x'));
    else
      host_.SetText("data", std::string(size, 'x'));
    size_t got = 0;
    const auto start = Clock::now();
    std::thread reader([&] { got = Drain(peer, size); });
    host_.Call("TCP.SendData", {Arg::Ref("conn"), Arg::Ref(binary ? "bin" : "data")});
    returned_ = Since(start);
    reader.join();
    const double seconds = Since(start);
    Check(got == size, "TCP.SendData's bytes");
    host_.PumpPending(std::chrono::milliseconds(200));
    host_.SetText("data", "");
    host_.SetBinary("bin", {});
    plat::CloseSocket(peer);
    return seconds;
  }

  static double PlainSend(size_t size) {
    Listener listener;
    plat::SocketHandle client = plat::OpenSocket(plat::SocketType::Stream);
    plat::ConnectSocket(client, plat::MakeSocketAddress(0x7F000001, listener.port));
    plat::SocketHandle peer = listener.Accept();
    const std::string bytes(size, 'x');
    size_t got = 0;
    const auto start = Clock::now();
    std::thread reader([&] { got = Drain(peer, size); });
    SendAll(client, bytes);
    reader.join();
    const double seconds = Since(start);
    Check(got == size, "the plain send's bytes");
    plat::CloseSocket(client);
    plat::CloseSocket(peer);
    return seconds;
  }

  // When the latest TCP.SendData returned, in seconds from its call.
  double returned() const { return returned_; }
  void Close() { host_.Call("TCP.DisposeSession", {Arg::Ref("s")}); }

 private:
  static void Check(bool ok, const char* what) {
    if (!ok) std::fprintf(stderr, "check failed: %s\n", what);
  }
  host::Host host_;
  double returned_ = 0;
};

}  // namespace

// The best of three runs of `run`.
template <typename Run>
double Best(Run run) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) best = std::min(best, run());
  return best;
}

int main(int argc, char** argv) {
  // An argument "read" or "send" runs only that half (for profiling).
  const std::string only = argc > 1 ? argv[1] : "";
  Bench bench;
  if (!bench.Load()) return 1;
  const std::string bytes = ListBytes();
  if (only != "send") {
    if (only == "send10") {
      for (int i = 0; i < 10; ++i) {
        const double t = bench.SendData(10 * 1000 * 1000);
        const double p = Bench::PlainSend(10 * 1000 * 1000);
        std::printf("send %.2f ms (returned %.2f ms)  plain %.2f ms\n", t * 1e3, bench.returned() * 1e3, p * 1e3);
      }
      bench.Close();
      return 0;
    }
    if (only == "list" || only == "line") {
      // One reader alone, ten times over, for a profiler.
      double best = 1e9;
      for (int i = 0; i < 10; ++i)
        best = std::min(best, only == "list" ? bench.ReadList(bytes) : bench.ReadLines(bytes));
      std::printf("%s: %.1f MB/s\n", only.c_str(), MBps(bytes.size(), best));
      bench.Close();
      return 0;
    }
    const double listSeconds = Best([&] { return bench.ReadList(bytes); });
    const double lineSeconds = Best([&] { return bench.ReadLines(bytes); });
    const double pythonSeconds = Best([&] { return bench.Python(bytes); });
    const double oneByteSeconds = Bench::OneByteCalls(bytes);
    std::printf("Reading a 10 MB list of 100-byte rows (best of 3):\n");
    std::printf("  TCP.ReadListData            %8.1f MB/s\n", MBps(bytes.size(), listSeconds));
    std::printf("  TCP.ReadLine loop           %8.1f MB/s\n", MBps(bytes.size(), lineSeconds));
    std::printf("  Python makefile().readline  %8.1f MB/s\n", MBps(bytes.size(), pythonSeconds));
    std::printf("  one byte a socket call      %8.1f MB/s (the socket calls alone of a byte-at-a-time reader)\n",
                MBps(bytes.size(), oneByteSeconds));
    std::printf("  ReadListData / Python %.2f, ReadLine / Python %.2f (above 1: ahead of Python)\n",
                pythonSeconds / listSeconds, pythonSeconds / lineSeconds);
  }
  if (only == "read") {
    bench.Close();
    return 0;
  }
  constexpr size_t kSmall = 10 * 1000 * 1000, kLarge = 100 * 1000 * 1000;
  const double send10 = Best([&] { return bench.SendData(kSmall); });
  double returned100 = 0;
  const double send100 = Best([&] {
    const double seconds = bench.SendData(kLarge);
    returned100 = bench.returned();
    return seconds;
  });
  const double plain10 = Best([] { return Bench::PlainSend(kSmall); });
  const double plain100 = Best([] { return Bench::PlainSend(kLarge); });
  std::printf("Sending (best of 3):\n");
  std::printf("  TCP.SendData 10 MB   %8.1f MB/s   plain send loop %8.1f MB/s   ratio %.2f (aim: at most 1.5)\n",
              MBps(kSmall, send10), MBps(kSmall, plain10), send10 / plain10);
  std::printf("  TCP.SendData 100 MB  %8.1f MB/s   plain send loop %8.1f MB/s   ratio %.2f (aim: at most 1.5)\n",
              MBps(kLarge, send100), MBps(kLarge, plain100), send100 / plain100);
  std::printf("  (the 100 MB TCP.SendData returned after %.1f ms: the copy of the host's value)\n", returned100 * 1e3);
  std::printf("  100 MB / 10 MB time  %.1f (aim: at most about 11)\n", send100 / send10);
  // The same from a binary field: the host keeps bytes there, where it keeps
  // text as code points and narrows them when it hands the value over.
  const double binary10 = Best([&] { return bench.SendData(kSmall, true); });
  const double binary100 = Best([&] { return bench.SendData(kLarge, true); });
  std::printf("  binary field: 10 MB ratio %.2f, 100 MB ratio %.2f, 100 MB / 10 MB time %.1f\n", binary10 / plain10,
              binary100 / plain100, binary100 / binary10);
  bench.Close();
  return 0;
}
