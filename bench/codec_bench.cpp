// The codec's transforms next to OpenSSL's on the same random bytes (1 KB,
// 64 KB and 64 MB), in one process. After the runs a summary gives each of
// ours as a time ratio to its OpenSSL peer (below 1: ours is faster), and
// the 64 MB time of the percent encoder and key replacement over their 8 MB
// time (about 8 when they are linear).
//
//   bench/run codec        (an optimised build in build-bench/; see bench/run)
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/summary.h"
#include "codec/base64.h"
#include "codec/expand_keys.h"
#include "codec/md5.h"
#include "codec/percent.h"

namespace {

constexpr size_t kLarge = 64u << 20;
constexpr size_t kSmall = 8u << 20;
// The sizes of the Base64 and MD5 runs.
constexpr size_t kSizes[] = {1u << 10, 64u << 10, kLarge};

using Bytes = std::vector<uint8_t>;

const Bytes& Data() {
  static const Bytes data = benchsupport::RandomBytes(kLarge);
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

void SetBytes(benchmark::State& state, size_t n) { benchsupport::CountBytes(state, n); }

size_t SizeOf(const benchmark::State& state) { return static_cast<size_t>(state.range(0)); }

void Base64EncodeOurs(benchmark::State& state) {
  const size_t n = SizeOf(state);
  std::string out(codec::Base64EncodedLength(n), '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::Base64Encode(Data().data(), n, out.data()));
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

void Base64EncodeOpenSsl(benchmark::State& state) {
  const size_t n = SizeOf(state);
  Bytes out(codec::Base64EncodedLength(n) + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), Data().data(), static_cast<int>(n)));
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

// The decoders take the first characters of Encoded(): a whole number of
// groups, the encoding of the first n bytes when n is a multiple of 3.
size_t EncodedOf(size_t n) { return static_cast<size_t>(codec::Base64EncodedLength(n / 3 * 3)); }

void Base64DecodeOurs(benchmark::State& state) {
  const std::string& in = Encoded();
  const size_t n = EncodedOf(SizeOf(state));
  Bytes out(codec::Base64DecodedBound(n));
  for (auto _ : state) {
    benchmark::DoNotOptimize(codec::Base64Decode(reinterpret_cast<const uint8_t*>(in.data()), n, out.data()));
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

void Base64DecodeOpenSsl(benchmark::State& state) {
  const std::string& in = Encoded();
  const size_t n = EncodedOf(SizeOf(state));
  Bytes out(codec::Base64DecodedBound(n));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_DecodeBlock(out.data(), reinterpret_cast<const uint8_t*>(in.data()), static_cast<int>(n)));
    benchmark::ClobberMemory();
  }
  SetBytes(state, n);
}

void Md5Ours(benchmark::State& state) {
  const size_t n = SizeOf(state);
  uint8_t digest[codec::kMd5DigestLength];
  for (auto _ : state) {
    codec::Md5(Data().data(), n, digest);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state, n);
}

void Md5OpenSsl(benchmark::State& state) {
  const size_t n = SizeOf(state);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  for (auto _ : state) {
    EVP_Digest(Data().data(), n, digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  SetBytes(state, n);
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

void PrintSummary(const benchsupport::SummaryReporter& reporter) {
  std::printf("\nSummary (%s build; time ratio, ours over the reference; below 1 is faster):\n",
              benchsupport::BuildDescription());
  struct Pair {
    std::string label;
    std::string ours;
    std::string reference;
  };
  std::vector<Pair> pairs;
  for (size_t n : kSizes) {
    const std::string size = std::to_string(n);
    const std::string shown = n >= (1u << 20) ? std::to_string(n >> 20) + " MB" : std::to_string(n >> 10) + " KB";
    pairs.push_back(
        {"Base64 encode vs EVP_EncodeBlock, " + shown, "base64_encode/ours/" + size, "base64_encode/openssl/" + size});
    pairs.push_back(
        {"Base64 decode vs EVP_DecodeBlock, " + shown, "base64_decode/ours/" + size, "base64_decode/openssl/" + size});
    pairs.push_back({"MD5 vs EVP md5, " + shown, "md5/ours/" + size, "md5/openssl/" + size});
  }
  pairs.push_back({"HexEncode 64 MB vs 8 MB (linear: about 8)", "hex_encode/67108864", "hex_encode/8388608"});
  pairs.push_back({"ExpandKeys 64 MB vs 8 MB (linear: about 8)", "expand_keys/67108864", "expand_keys/8388608"});
  for (const Pair& pair : pairs) {
    const std::optional<double> ours = reporter.Seconds(pair.ours);
    const std::optional<double> reference = reporter.Seconds(pair.reference);
    if (!ours || !reference) continue;  // filtered out
    std::printf("  %-46s %6.2f  (%.4g ms / %.4g ms)\n", pair.label.c_str(), *ours / *reference, *ours * 1e3,
                *reference * 1e3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const struct {
    const char* name;
    void (*run)(benchmark::State&);
  } sized[] = {
      {"base64_encode/ours", Base64EncodeOurs},
      {"base64_encode/openssl", Base64EncodeOpenSsl},
      {"base64_decode/ours", Base64DecodeOurs},
      {"base64_decode/openssl", Base64DecodeOpenSsl},
      {"md5/ours", Md5Ours},
      {"md5/openssl", Md5OpenSsl},
  };
  for (const auto& run : sized) {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(run.name, run.run);
    for (size_t n : kSizes) b->Arg(static_cast<int64_t>(n));
    b->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("hex_encode", HexEncode)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("expand_keys", ExpandKeys)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Data();
  Encoded();  // made before any run is timed
  benchsupport::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
