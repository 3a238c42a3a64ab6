// TCP.DNSQuery of an A and an MX record against a local dnsmasq, end to end
// through our host in the 8-bit and the Unicode build, next to a raw UDP
// round trip of the same query bytes and to dig, in one run. The summary
// gives each query's time over the raw round trip (aim: at most 10 us more),
// from separate runs and from pairs of the two made in turn.
//
//   bench/run dns      (an optimised build in build-bench/; see bench/run)
//
// dnsmasq listens on a loopback address of its own, port 53 (root, or the
// right to bind low ports, is needed); nothing leaves the machine.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/summary.h"
#include "host/host.h"
#include "platform/modules.h"
#include "resolve/dns_client.h"
#include "resolve/dns_message.h"
#include "tests/support/dns_peers.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Query {
  const char* name;
  const char* typeText;
  uint16_t type;
  const char* digType;
};
constexpr Query kQueries[] = {
    {"www.bench.test", "A", resolve::kTypeA, "A"},
    {"bench.test", "MX", resolve::kTypeMx, "MX"},
};

testsupport::DnsmasqServer& Server() {
  static testsupport::DnsmasqServer server;
  return server;
}

// ---- TCP.DNSQuery through the host --------------------------------------------------

host::Host& HostFor(host::Build build) {
  static host::Host theHost;
  static bool loaded = false;
  static host::Build current = host::Build::EightBit;
  if (!loaded || current != build) {
    if (loaded) theHost.UnloadCommands();
    const std::string path = std::string(SOCKWELL_LIBRARY_DIR) + "/" +
                             plat::LibraryFileName(build == host::Build::Unicode ? "SockwellU" : "Sockwell");
    if (!theHost.LoadCommands(path)) {
      std::fprintf(stderr, "dns_bench: %s\n", theHost.error().c_str());
      std::exit(1);
    }
    if (!theHost.HasVariable("response")) {
      for (const char* name : {"rType", "ttl", "pref"}) theHost.DefineNumber(name);
      for (const char* name : {"name", "class", "type", "data"}) theHost.DefineText(name);
      theHost.DefineList("response", {"rType", "name", "ttl", "class", "type", "data", "pref"});
    }
    loaded = true;
    current = build;
  }
  return theHost;
}

// TCP.DNSQuery's parameters: the query, the response list and its columns.
std::vector<host::Arg> QueryArguments(const Query& query) {
  return {host::Arg::Text(query.name), host::Arg::Text(query.typeText), host::Arg::Ref("response"),
          host::Arg::Ref("rType"),     host::Arg::Ref("name"),          host::Arg::Ref("ttl"),
          host::Arg::Ref("class"),     host::Arg::Ref("type"),          host::Arg::Ref("data"),
          host::Arg::Ref("pref")};
}

void EndToEnd(benchmark::State& state, host::Build build, const Query& query) {
  host::Host& host = HostFor(build);
  const int number = *host.CommandNumber("TCP.DNSQuery");
  const std::vector<host::Arg> args = QueryArguments(query);
  for (auto _ : state) {
    const host::CallResult result = host.CallNumber(number, args);
    if (result.code() != 0) {
      state.SkipWithError(("TCP.DNSQuery returned " + std::to_string(result.code())).c_str());
      break;
    }
  }
  // The answer was the one dnsmasq holds: the question row and the records.
  const int expectedRows = query.type == resolve::kTypeA ? 2 : 3;
  if (host.RowCount("response") < expectedRows) state.SkipWithError("TCP.DNSQuery listed too few rows");
}

// ---- the exchange alone ---------------------------------------------------------------

// DnsExchange and ParseRecords without the host: what the command adds
// besides the host's calls.
void Exchange(benchmark::State& state, const Query& query) {
  std::vector<uint8_t> buffer(resolve::kResponseCapacity);
  for (auto _ : state) {
    size_t received = 0;
    if (resolve::DnsExchange(query.name, query.type, buffer.data(), buffer.size(), &received) !=
        resolve::ExchangeResult::Done) {
      state.SkipWithError("DnsExchange failed");
      break;
    }
    benchmark::DoNotOptimize(
        resolve::ParseRecords(buffer.data(), received, resolve::QuestionRow(query.name, query.typeText)));
  }
}

// Reading the name server and time-out settings, as each exchange does.
void Settings(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(resolve::ReadExchangeSettings());
}

// ---- the raw round trip ----------------------------------------------------------------

sockaddr_in ServerAddress() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  inet_pton(AF_INET, Server().address().c_str(), &to.sin_addr);
  return to;
}

// One round trip of `bytes` under a fresh ID on `fd`; false without an
// answer to it.
bool RawQuery(int fd, const sockaddr_in& to, std::vector<uint8_t>& bytes, uint16_t id) {
  uint8_t answer[4096];
  bytes[0] = static_cast<uint8_t>(id >> 8);
  bytes[1] = static_cast<uint8_t>(id);
  sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  pollfd wait{fd, POLLIN, 0};
  const ssize_t got = poll(&wait, 1, 2000) == 1 ? recv(fd, answer, sizeof answer, 0) : -1;
  return got >= static_cast<ssize_t>(bytes.size()) && answer[0] == bytes[0] && answer[1] == bytes[1];
}

// The same bytes the client sends, on one socket kept open (`fresh`: a
// socket opened and closed for each query, as the client does).
void RawRoundTrip(benchmark::State& state, const Query& query, bool fresh) {
  const sockaddr_in to = ServerAddress();
  std::vector<uint8_t> bytes = resolve::BuildQuery(0, query.name, query.type);
  const int kept = fresh ? -1 : socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  uint16_t id = 1;
  for (auto _ : state) {
    const int fd = fresh ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) : kept;
    const bool answered = RawQuery(fd, to, bytes, id++);
    if (fresh) close(fd);
    if (!answered) {
      state.SkipWithError("no answer to the raw query");
      break;
    }
  }
  if (kept >= 0) close(kept);
}

// ---- paired: the raw round trip and the command in turn -------------------------------

// The wall time of a round trip moves with how soon dnsmasq and this
// process are woken, which on a busy machine drifts between runs. Each
// iteration here makes one raw round trip and one TCP.DNSQuery right after
// it, so both meet the same conditions; the summary takes the median of the
// per-pair differences.
std::map<std::string, std::vector<double>>& PairedDifferences() {
  static std::map<std::string, std::vector<double>> differences;
  return differences;
}

void Paired(benchmark::State& state, host::Build build, const Query& query, const std::string& key) {
  host::Host& host = HostFor(build);
  const int number = *host.CommandNumber("TCP.DNSQuery");
  const std::vector<host::Arg> args = QueryArguments(query);
  const sockaddr_in to = ServerAddress();
  std::vector<uint8_t> bytes = resolve::BuildQuery(0, query.name, query.type);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::vector<double>& differences = PairedDifferences()[key];
  uint16_t id = 1;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const bool answered = RawQuery(fd, to, bytes, id++);
    const Clock::time_point middle = Clock::now();
    const host::CallResult result = host.CallNumber(number, args);
    const Clock::time_point end = Clock::now();
    if (!answered || result.code() != 0) {
      state.SkipWithError("a query of the pair failed");
      break;
    }
    const double raw = std::chrono::duration<double>(middle - start).count();
    const double command = std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(command);
    differences.push_back(command - raw);
  }
  close(fd);
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- dig -----------------------------------------------------------------------------

// dig answering a batch of the same query in one process: the time per query.
constexpr int kDigBatch = 200;

void Dig(benchmark::State& state, const Query& query) {
  const std::string batch = testsupport::TempPath(std::string("dig-") + query.digType);
  {
    std::ofstream file(batch);
    for (int i = 0; i < kDigBatch; ++i) file << query.name << " " << query.digType << "\n";
  }
  const std::string command =
      "dig @" + Server().address() + " +tries=1 +time=2 +noall +answer -f " + batch + " >/dev/null 2>&1";
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const int status = std::system(command.c_str());
    const Clock::time_point end = Clock::now();
    if (status != 0) {
      state.SkipWithError("dig failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count() / kDigBatch);
  }
  std::remove(batch.c_str());
}

// ---- the summary ---------------------------------------------------------------------

struct Build {
  host::Build build;
  const char* name;
};
constexpr Build kBuilds[] = {{host::Build::EightBit, "8bit"}, {host::Build::Unicode, "unicode"}};
constexpr double kAimMicroseconds = 10;

void PrintSummary(const benchsupport::SummaryReporter& reporter) {
  std::printf("\nSummary (%s build): TCP.DNSQuery over the raw round trip of the same query\n",
              benchsupport::BuildDescription());
  std::printf("(separate runs: each median on its own; paired: the median of raw and command in turn)\n");
  std::printf("%-5s %8s %9s %8s %9s %9s %13s %13s %8s\n", "query", "raw us", "fresh us", "dig us", "8bit +us",
              "uni +us", "paired 8bit", "paired uni", "aim +us");
  bool met = true;
  for (const Query& query : kQueries) {
    const std::string type = query.digType;
    const std::optional<double> raw = reporter.Seconds("raw/" + type);
    const std::optional<double> fresh = reporter.Seconds("raw_fresh_socket/" + type);
    const std::optional<double> dig = reporter.Seconds("dig/" + type);
    auto us = [](std::optional<double> seconds) { return seconds ? *seconds * 1e6 : -1.0; };
    double over[2] = {-1, -1};
    double paired[2] = {-1, -1};
    for (int b = 0; b < 2; ++b) {
      const std::optional<double> e2e = reporter.Seconds(std::string("e2e/") + kBuilds[b].name + "/" + type);
      if (e2e && raw) over[b] = (*e2e - *raw) * 1e6;
      auto found = PairedDifferences().find(std::string(kBuilds[b].name) + "/" + type);
      if (found != PairedDifferences().end() && !found->second.empty()) {
        paired[b] = Median(found->second) * 1e6;
        if (paired[b] > kAimMicroseconds) met = false;
      }
    }
    std::printf("%-5s %8.1f %9.1f %8.1f %9.1f %9.1f %13.1f %13.1f %8.0f\n", query.digType, us(raw), us(fresh), us(dig),
                over[0], over[1], paired[0], paired[1], kAimMicroseconds);
  }
  std::printf("%s (judged by the paired medians)\n", met ? "aim met" : "aim NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!Server().Start({"--local=/bench.test/", "--host-record=www.bench.test,192.0.2.1",
                       "--mx-host=bench.test,mail1.bench.test,10", "--mx-host=bench.test,mail2.bench.test,20"})) {
    std::fprintf(stderr, "dns_bench: dnsmasq did not start: %s\n", Server().Log().c_str());
    return 1;
  }
  testsupport::DnsSettings settings(Server().address(), 2000);
  for (const Query& query : kQueries) {
    const std::string type = query.digType;
    benchmark::RegisterBenchmark(("raw/" + type).c_str(), [&query](benchmark::State& state) {
      RawRoundTrip(state, query, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("raw_fresh_socket/" + type).c_str(), [&query](benchmark::State& state) {
      RawRoundTrip(state, query, true);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("exchange/" + type).c_str(), [&query](benchmark::State& state) {
      Exchange(state, query);
    })->Unit(benchmark::kMicrosecond);
    for (const Build& build : kBuilds) {
      benchmark::RegisterBenchmark((std::string("e2e/") + build.name + "/" + type).c_str(),
                                   [&query, build](benchmark::State& state) { EndToEnd(state, build.build, query); })
          ->Unit(benchmark::kMicrosecond);
    }
    for (const Build& build : kBuilds) {
      const std::string key = std::string(build.name) + "/" + type;
      benchmark::RegisterBenchmark(
          ("paired/" + key).c_str(),
          [&query, build, key](benchmark::State& state) { Paired(state, build.build, query, key); })
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark(("dig/" + type).c_str(), [&query](benchmark::State& state) { Dig(state, query); })
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("settings", Settings)->Unit(benchmark::kMicrosecond);
  benchsupport::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  Server().Stop();
  return 0;
}
