// What the benchmarks share: a console reporter that also keeps the time of
// every run for a summary after the table, and a throughput counter with
// the right label.
//
// Runs are keyed by benchmark name and arguments only ("md5/ours/1024"),
// so --benchmark_repetitions, --benchmark_min_time and manual timing do not
// change the key; with repetitions the summary takes the median of them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace benchsupport {

// `size` bytes of the same pseudo-random sequence in every run (size a
// multiple of 8).
inline std::vector<uint8_t> RandomBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::mt19937_64 generator(1);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = generator();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

// Bytes per second in decimal units: the console shows "bytes=5.6G/s" for
// 5.6e9 bytes a second. (SetBytesProcessed prints binary multiples with
// the same "G/s" label, which reads as decimal.)
inline void CountBytes(benchmark::State& state, uint64_t bytesPerIteration) {
  state.counters["bytes"] =
      benchmark::Counter(static_cast<double>(bytesPerIteration), benchmark::Counter::kIsIterationInvariantRate,
                         benchmark::Counter::kIs1000);
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      seconds_[key].push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of a run (the median of its repetitions); nullopt
  // when it did not run (filtered out, or it failed).
  std::optional<double> Seconds(const std::string& key) const {
    auto found = seconds_.find(key);
    if (found == seconds_.end() || found->second.empty()) return std::nullopt;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

 private:
  std::map<std::string, std::vector<double>> seconds_;
};

// The build the benchmark was compiled in, for the summary's first line.
inline const char* BuildDescription() {
#ifdef SOCKWELL_BENCH_BUILD
  return SOCKWELL_BENCH_BUILD;
#else
  return "unknown";
#endif
}

}  // namespace benchsupport
