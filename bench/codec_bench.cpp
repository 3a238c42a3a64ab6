// The codec's transforms next to OpenSSL's on the same 64 MB of random
// bytes, in one process. After the runs a summary gives each of ours as a
// time ratio to its OpenSSL peer (below 1: ours is faster), and the 64 MB
// time of the percent encoder and key replacement over their 8 MB time
// (about 8 when they are linear).
//
//   cmake --build build --target codec_bench && build/bin/codec_bench
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "codec/expand_keys.h"
#include "codec/md5.h"
#include "codec/percent.h"

namespace {

constexpr size_t kLarge = 64u << 20;
constexpr size_t kSmall = 8u << 20;

using Bytes = std::vector<uint8_t>;

const Bytes& Data() {
  static const Bytes data = [] {
    Bytes bytes(kLarge);
    std::mt19937_64 generator(1);
    for (size_t i = 0; i < bytes.size(); i += 8) {
      const uint64_t word = generator();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
  }();
  return data;
}

// The Base64 text of Data(), the decoders' input.
const std::string& Encoded() {
  static const std::string text = [] {
    std::string out(codec::Base64EncodedLength(kLarge), '\0');
    codec::Base64Encode(Data().data(), kLarge, out.data());
    return out;
  }();
  return text;
}

void SetBytes(benchmark::State& state, size_t n) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n)); }

void Base64EncodeOurs(benchmark::State& state) {
  std::string out(codec::Base64EncodedLength(kLarge), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::Base64Encode(Data().data(), kLarge, out.data()));
    benchmark::ClobberMemory();
  }
  SetBytes(state, kLarge);
}

void Base64EncodeOpenSsl(benchmark::State& state) {
  Bytes out(codec::Base64EncodedLength(kLarge) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), Data().data(), static_cast<int>(kLarge)));
    benchmark::ClobberMemory();
  }
  SetBytes(state, kLarge);
}

void Base64DecodeOurs(benchmark::State& state) {
  const std::string& in = Encoded();
  Bytes out(codec::Base64DecodedBound(in.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::Base64Decode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data()));
    benchmark::ClobberMemory();
  }
  SetBytes(state, in.size());
}

void Base64DecodeOpenSsl(benchmark::State& state) {
  const std::string& in = Encoded();
  Bytes out(codec::Base64DecodedBound(in.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const uint8_t*>(in.data()),
                                             static_cast<int>(in.size())));
    benchmark::ClobberMemory();
  }
  SetBytes(state, in.size());
}

void Md5Ours(benchmark::State& state) {
  uint8_t digest[codec::kMd5DigestLength];
  for (auto _ : state) {
    codec::Md5(Data().data(), kLarge, digest);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state, kLarge);
}

void Md5OpenSsl(benchmark::State& state) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  for (auto _ : state) {
    EVP_Digest(Data().data(), kLarge, digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state, kLarge);
}

// As the command works: the text moved to the end of a 3n + 5 buffer, then
// encoded into its front.
void HexEncode(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const size_t capacity = static_cast<size_t>(codec::PercentEncodeCapacity(n));
  Bytes buffer(capacity);
  for (auto _ : state) {
    std::memcpy(buffer.data() + capacity - n, Data().data(), n);
    benchmark::DoNotOptimize(codec::PercentEncodeInPlace(buffer.data(), capacity, n, true));
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

// Every "A" (one byte in 256) becomes four bytes, in a buffer of the worst
// case with the data at its end.
void ExpandKeys(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  static const uint8_t kKey[] = {'A'};
  static const uint8_t kReplacement[] = {'<', 'A', '/', '>'};
  const size_t capacity = static_cast<size_t>(codec::ExpandKeysBound(n, 1, 4));
  Bytes buffer(capacity);
  for (auto _ : state) {
    std::memcpy(buffer.data() + capacity - n, Data().data(), n);
    benchmark::DoNotOptimize(codec::ExpandKeysInPlace(buffer.data(), capacity, n, kKey, 1, kReplacement, 4));
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

// Keeps each run's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3;  // ms
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintSummary() const {
    std::printf("\nSummary (time ratio, ours over the reference; below 1 is faster):\n");
    const struct {
      const char* label;
      const char* ours;
      const char* reference;
    } pairs[] = {
        {"Base64 encode vs EVP_EncodeBlock", "base64_encode/ours", "base64_encode/openssl"},
        {"Base64 decode vs EVP_DecodeBlock", "base64_decode/ours", "base64_decode/openssl"},
        {"MD5 vs EVP md5", "md5/ours", "md5/openssl"},
        {"HexEncode 64 MB vs 8 MB (linear: about 8)", "hex_encode/67108864", "hex_encode/8388608"},
        {"ExpandKeys 64 MB vs 8 MB (linear: about 8)", "expand_keys/67108864", "expand_keys/8388608"},
    };
    for (const auto& pair : pairs) {
      const auto ours = seconds_.find(pair.ours);
      const auto reference = seconds_.find(pair.reference);
      if (ours == seconds_.end() || reference == seconds_.end()) continue;  // filtered out
      std::printf("  %-44s %6.2f  (%.1f ms / %.1f ms)\n", pair.label, ours->second / reference->second,
                  ours->second * 1e3, reference->second * 1e3);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("base64_encode/ours", Base64EncodeOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("base64_encode/openssl", Base64EncodeOpenSsl)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("base64_decode/ours", Base64DecodeOurs)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("base64_decode/openssl", Base64DecodeOpenSsl)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("md5/ours", Md5Ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("md5/openssl", Md5OpenSsl)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("hex_encode", HexEncode)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("expand_keys", ExpandKeys)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Data();
  Encoded();  // made before any run is timed
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
