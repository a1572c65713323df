// Benchmarks of the string-keyed hash that every hash of the library sits
// on: n keys stored into a fresh hash, then each looked up once, for keys
// that all share one hash value (what an attacker sends) and for random
// keys of the same length (the floor).  After the runs a summary gives, per
// n, the time per key of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BenchSummary.h"
#include "utils/base/ZtSimpleHash.h"
#include "utils/base/ZtString.h"

namespace {

// Key length for every n up to 64k: 16 two-byte blocks.
constexpr int kBlocks = 16;

// "ab" and "ha" both add 783 times the block's power of 49, so every key
// made of such blocks has the same hash value.
std::vector<ZtString> collidingKeys(int n) {
  std::vector<ZtString> out;
  for (int i = 0; i < n; ++i) {
    std::string k;
    for (int b = 0; b < kBlocks; ++b) k += (i >> b) & 1 ? "ha" : "ab";
    out.emplace_back(k.data(), static_cast<int>(k.size()));
  }
  return out;
}

std::vector<ZtString> randomKeys(int n) {
  std::mt19937 rng(12345);
  std::vector<ZtString> out;
  for (int i = 0; i < n; ++i) {
    std::string k;
    for (int b = 0; b < 2 * kBlocks; ++b) k += char('a' + rng() % 26);
    out.emplace_back(k.data(), static_cast<int>(k.size()));
  }
  return out;
}

void run(benchmark::State& state, const std::vector<ZtString>& keys) {
  const int n = static_cast<int>(keys.size());
  srand(1);
  for (auto _ : state) {
    ZtSimpleHash<int> h;
    for (int i = 0; i < n; ++i) h.set(i, keys[i]);
    long long sum = 0;
    for (int i = 0; i < n; ++i) sum += h.get(keys[i]);
    if (h.length() != n || sum != 1LL * n * (n - 1) / 2) {
      state.SkipWithError("a key was lost");
      return;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_key"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}

void BM_random(benchmark::State& state) {
  static std::map<int, std::vector<ZtString>> keys;
  int n = static_cast<int>(state.range(0));
  if (!keys.count(n)) keys[n] = randomKeys(n);
  run(state, keys[n]);
}

void BM_colliding(benchmark::State& state) {
  static std::map<int, std::vector<ZtString>> keys;
  int n = static_cast<int>(state.range(0));
  if (!keys.count(n)) keys[n] = collidingKeys(n);
  run(state, keys[n]);
}

BENCHMARK(BM_random)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_colliding)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMicrosecond);

// The summary: per number of keys, ns per key for random and colliding
// keys (CPU time) and their ratio.
class Summary : public bench::SummaryReporter {
  void summary() override {
    std::printf("\n%7s %16s %16s %10s\n", "keys", "random ns/key", "colliding ns/key",
                "x random");
    for (const auto& entry : times()) {
      const std::vector<long>& args = entry.first;
      if (args.size() != 1 || args[0] <= 0) continue;
      const double n = static_cast<double>(args[0]);
      const double random = ns("random", args) / n;
      const double colliding = ns("colliding", args) / n;
      std::printf("%7ld %16.1f %16.1f %10.1f\n", args[0], random, colliding,
                  random > 0 ? colliding / random : 0.0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
