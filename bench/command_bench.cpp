// Commands end to end through our host, next to the codec core doing the
// same work, in one run: TCP.Base64Encode, TCP.Base64Decode and
// TCP.MD5Digest of a binary field of 1 KB, 1 MB and 16 MB, in the 8-bit and
// the Unicode build of the command library, and calls a second of TCP.Idle
// by number and by name. The summary gives end to end over core per size.
//
//   bench/run command      (an optimised build in build-bench/; see bench/run)
//
// The field is set back to its input before each call, outside the timed
// part (the commands replace the field's value), so each iteration times
// exactly one call of the command.
//
// With --with_text_fields the three commands also run on a character field
// holding the same bytes (16 MB only): the libraries' text path, for
// profiling.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/summary.h"
#include "codec/base64.h"
#include "codec/md5.h"
#include "host/host.h"
#include "platform/modules.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSizes[] = {1u << 10, 1u << 20, 16u << 20};

const host::Bytes& Data() {
  static const host::Bytes data = benchsupport::RandomBytes(kSizes[2]);
  return data;
}

host::Bytes Prefix(size_t n) { return host::Bytes(Data().begin(), Data().begin() + static_cast<ptrdiff_t>(n)); }

host::Bytes Base64Of(const host::Bytes& bytes) {
  std::string text(codec::Base64EncodedLength(bytes.size()), '\0');
  codec::Base64Encode(bytes.data(), bytes.size(), text.data());
  return host::Bytes(text.begin(), text.end());
}

std::string SizeName(size_t n) {
  return n >= (1u << 20) ? std::to_string(n >> 20) + " MB" : std::to_string(n >> 10) + " KB";
}

// ---- the codec core ---------------------------------------------------------------

void CoreEncode(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  std::string out(codec::Base64EncodedLength(n), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::Base64Encode(Data().data(), n, out.data()));
    benchmark::ClobberMemory();
  }
  benchsupport::CountBytes(state, n);
}

void CoreDecode(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const host::Bytes text = Base64Of(Prefix(n));
  host::Bytes out(codec::Base64DecodedBound(text.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::Base64Decode(text.data(), text.size(), out.data()));
    benchmark::ClobberMemory();
  }
  benchsupport::CountBytes(state, n);
}

void CoreMd5(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  uint8_t digest[codec::kMd5DigestLength];
  for (auto _ : state) {
    codec::Md5(Data().data(), n, digest);
    benchmark::DoNotOptimize(digest);
  }
  benchsupport::CountBytes(state, n);
}

// ---- through the host ---------------------------------------------------------------

// The one host of the process, holding the command library of the build
// the current benchmark asks for (benchmarks run in the order registered,
// so each build is loaded once).
host::Host& HostFor(host::Build build) {
  static host::Host theHost;
  static bool loaded = false;
  static host::Build current = host::Build::EightBit;
  if (!loaded || current != build) {
    theHost.UnloadCommands();
    const std::string path = std::string(SOCKWELL_LIBRARY_DIR) + "/" +
                             plat::LibraryFileName(build == host::Build::Unicode ? "SockwellU" : "Sockwell");
    if (!theHost.LoadCommands(path)) {
      std::fprintf(stderr, "command_bench: %s\n", theHost.error().c_str());
      std::exit(1);
    }
    if (!theHost.HasVariable("field")) {
      theHost.DefineBinary("field");
      theHost.DefineText("textField");
      theHost.DefineText("digest");
    }
    loaded = true;
    current = build;
  }
  return theHost;
}

int NumberOf(host::Host& host, const char* command) {
  const std::optional<int> number = host.CommandNumber(command);
  if (!number) {
    std::fprintf(stderr, "command_bench: no %s in the command table\n", command);
    std::exit(1);
  }
  return *number;
}

enum class Operation { Encode, Decode, Md5 };

std::string Latin1Of(const host::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void EndToEnd(benchmark::State& state, host::Build build, Operation operation, bool textField) {
  const auto n = static_cast<size_t>(state.range(0));
  host::Host& host = HostFor(build);
  const char* field = textField ? "textField" : "field";
  // Sets the field to `bytes`, as bytes or as text of the same characters.
  auto reset = [&](const host::Bytes& bytes) {
    if (textField) {
      host.SetText(field, Latin1Of(bytes));
    } else {
      host.SetBinary(field, bytes);
    }
  };
  auto read = [&] {
    if (!textField) return host.Binary(field);
    const std::string text = host.Text(field);
    return host::Bytes(text.begin(), text.end());
  };
  const host::Bytes input = operation == Operation::Decode ? Base64Of(Prefix(n)) : Prefix(n);
  const host::Bytes expected = operation == Operation::Encode ? Base64Of(input) : Prefix(n);
  const char* command = operation == Operation::Encode   ? "TCP.Base64Encode"
                        : operation == Operation::Decode ? "TCP.Base64Decode"
                                                         : "TCP.MD5Digest";
  const int number = NumberOf(host, command);
  std::vector<host::Arg> args = {host::Arg::Ref(field)};
  if (operation == Operation::Md5) args.push_back(host::Arg::Ref("digest"));
  reset(input);
  for (auto _ : state) {
    if (operation != Operation::Md5) reset(input);
    const Clock::time_point start = Clock::now();
    const host::CallResult result = host.CallNumber(number, args);
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (result.code() != 0) {
      state.SkipWithError((std::string(command) + " returned " + std::to_string(result.code())).c_str());
      break;
    }
  }
  // The work was done: the field holds what the core gives.
  if (operation != Operation::Md5 && read() != expected) {
    state.SkipWithError((std::string(command) + " gave a different result").c_str());
  }
  if (operation == Operation::Md5) {
    uint8_t digest[codec::kMd5DigestLength];
    char hex[2 * codec::kMd5DigestLength + 1];
    // Text is digested up to its first NUL.
    size_t digested = input.size();
    if (textField) {
      const auto nul = std::find(input.begin(), input.end(), 0);
      digested = static_cast<size_t>(nul - input.begin());
    }
    codec::Md5(input.data(), digested, digest);
    codec::Md5ToHex(digest, hex);
    if (host.Text("digest") != hex) state.SkipWithError("TCP.MD5Digest gave a different digest");
  }
  reset({});
  benchsupport::CountBytes(state, n);
}

void Idle(benchmark::State& state, host::Build build, bool byName) {
  host::Host& host = HostFor(build);
  const int number = NumberOf(host, "TCP.Idle");
  for (auto _ : state) {
    const host::CallResult result = byName ? host.Call("TCP.Idle") : host.CallNumber(number);
    benchmark::DoNotOptimize(result);
  }
  state.counters["calls"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- the summary ------------------------------------------------------------------------

struct Build {
  host::Build build;
  const char* name;
  double aim;  // end to end over core at 16 MB, at most
};
constexpr Build kBuilds[] = {{host::Build::EightBit, "8bit", 2}, {host::Build::Unicode, "unicode", 3}};

struct Op {
  Operation operation;
  const char* name;
  void (*core)(benchmark::State&);
};
constexpr Op kOps[] = {
    {Operation::Encode, "base64_encode", CoreEncode},
    {Operation::Decode, "base64_decode", CoreDecode},
    {Operation::Md5, "md5", CoreMd5},
};

void PrintSummary(const benchsupport::SummaryReporter& reporter, bool textFields) {
  std::printf("\nSummary (%s build): end to end through the host over the codec core\n",
              benchsupport::BuildDescription());
  std::printf("  %-14s %-8s %-6s %10s %10s %7s\n", "command", "build", "size", "e2e ms", "core ms", "ratio");
  for (const Op& op : kOps) {
    for (const Build& build : kBuilds) {
      for (size_t n : kSizes) {
        const std::string size = std::to_string(n);
        const std::optional<double> e2e =
            reporter.Seconds(std::string("e2e/") + build.name + "/" + op.name + "/" + size);
        const std::optional<double> core = reporter.Seconds(std::string("core/") + op.name + "/" + size);
        if (!e2e || !core) continue;
        const double ratio = *e2e / *core;
        const char* verdict = n == kSizes[2] ? (ratio <= build.aim ? "  (aim met)" : "  (aim missed)") : "";
        std::printf("  %-14s %-8s %-6s %10.4f %10.4f %7.2f%s\n", op.name, build.name, SizeName(n).c_str(), *e2e * 1e3,
                    *core * 1e3, ratio, verdict);
      }
    }
  }
  if (textFields) {
    std::printf(
        "  on a character field (MD5 digests text up to its first NUL, early in random bytes,\n"
        "  so its ratio compares less work with the core's 16 MB):\n");
    const std::string size = std::to_string(kSizes[2]);
    for (const Op& op : kOps) {
      for (const Build& build : kBuilds) {
        const std::optional<double> e2e =
            reporter.Seconds(std::string("e2e/") + build.name + "/" + op.name + "_text/" + size);
        const std::optional<double> core = reporter.Seconds(std::string("core/") + op.name + "/" + size);
        if (!e2e || !core) continue;
        std::printf("  %-14s %-8s %-6s %10.4f %10.4f %7.2f\n", (std::string(op.name) + "_text").c_str(), build.name,
                    SizeName(kSizes[2]).c_str(), *e2e * 1e3, *core * 1e3, *e2e / *core);
      }
    }
  }
  std::printf("  aims at 16 MB: at most %.0fx in the 8-bit build, %.0fx in the Unicode build\n", kBuilds[0].aim,
              kBuilds[1].aim);
  for (const Build& build : kBuilds) {
    const std::optional<double> byNumber = reporter.Seconds(std::string("e2e/") + build.name + "/idle/by_number");
    const std::optional<double> byName = reporter.Seconds(std::string("e2e/") + build.name + "/idle/by_name");
    if (!byNumber || !byName) continue;
    std::printf("  TCP.Idle %-8s by number %.3g calls/s, by name %.3g calls/s (name over number %.2f)\n", build.name,
                1 / *byNumber, 1 / *byName, *byName / *byNumber);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Our own flag, taken out before the library sees the arguments.
  bool textFields = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--with_text_fields") {
      textFields = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  for (const Op& op : kOps) {
    benchmark::internal::Benchmark* core =
        benchmark::RegisterBenchmark((std::string("core/") + op.name).c_str(), op.core);
    for (size_t n : kSizes) core->Arg(static_cast<int64_t>(n));
    core->Unit(benchmark::kMicrosecond);
  }
  for (const Build& build : kBuilds) {
    for (const Op& op : kOps) {
      const std::string name = std::string("e2e/") + build.name + "/" + op.name;
      benchmark::internal::Benchmark* e2e = benchmark::RegisterBenchmark(
          name.c_str(), [build, op](benchmark::State& state) { EndToEnd(state, build.build, op.operation, false); });
      for (size_t n : kSizes) e2e->Arg(static_cast<int64_t>(n));
      e2e->UseManualTime()->Unit(benchmark::kMicrosecond);
      if (textFields) {
        benchmark::RegisterBenchmark(
            (name + "_text").c_str(),
            [build, op](benchmark::State& state) { EndToEnd(state, build.build, op.operation, true); })
            ->Arg(static_cast<int64_t>(kSizes[2]))
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
      }
    }
    for (bool byName : {false, true}) {
      const std::string name = std::string("e2e/") + build.name + (byName ? "/idle/by_name" : "/idle/by_number");
      benchmark::RegisterBenchmark(name.c_str(), [build, byName](benchmark::State& state) {
        Idle(state, build.build, byName);
      })->Unit(benchmark::kNanosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Data();  // made before any run is timed
  benchsupport::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter, textFields);
  benchmark::Shutdown();
  return 0;
}
