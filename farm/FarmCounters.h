#ifndef FARM_COUNTERS_H
#define FARM_COUNTERS_H

#include <array>
#include <atomic>
#include <cstdint>

// What ztfarm counts of its own work for /metrics: written on the loop,
// read by the web server's threads (relaxed atomics: each value stands on
// its own).  Counts start at zero with the process, as counters do.
class FarmCounters {
 public:
  // Upper bounds of the time histograms' buckets, in seconds (the last
  // bucket, +Inf, is implied): for work (items' run and wait times, which
  // the state keeps to the second) and for the farm's own steps.
  static constexpr std::array<double, 9> kWorkBounds{1, 5, 15, 60, 300, 900, 3600, 14400, 86400};
  static constexpr std::array<double, 9> kStepBounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.1, 1, 10};

  struct Histogram {
    explicit Histogram(const std::array<double, 9>& b) : bounds(b) {}
    const std::array<double, 9>& bounds;
    std::array<std::atomic<std::uint64_t>, 10> buckets{};  // not cumulative
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> micros{0};  // the sum, in microseconds
    void add(double seconds) {
      if (seconds < 0) seconds = 0;
      size_t i = 0;
      while (i < bounds.size() && seconds > bounds[i]) ++i;
      buckets[i].fetch_add(1, std::memory_order_relaxed);
      count.fetch_add(1, std::memory_order_relaxed);
      micros.fetch_add(static_cast<std::uint64_t>(seconds * 1e6), std::memory_order_relaxed);
    }
  };

  std::atomic<std::uint64_t> itemsStarted{0};
  std::atomic<std::uint64_t> itemsEnded{0};
  std::atomic<std::uint64_t> itemsRetried{0};
  std::atomic<std::uint64_t> itemsTimedOut{0};
  Histogram itemRun{kWorkBounds};      // from an item's start to its end
  Histogram itemWait{kWorkBounds};     // from its job's submission to the item's start
  Histogram storeCommit{kStepBounds};  // one commit of a change of the state
  Histogram runnerPoll{kStepBounds};   // one poll of the cluster's scheduler

  // Requests served, by tag (the row of the tag list) and outcome.
  static constexpr int kTagSlots = 2048;  // tags above this count as "other"
  std::array<std::atomic<std::uint64_t>, kTagSlots + 1> served{};
  std::array<std::atomic<std::uint64_t>, kTagSlots + 1> servedFailed{};
  void request(int tag, bool ok) {
    const size_t slot = tag >= 0 && tag < kTagSlots ? static_cast<size_t>(tag) : kTagSlots;
    (ok ? served : servedFailed)[slot].fetch_add(1, std::memory_order_relaxed);
  }

  // Gauges the loop sets each round.
  std::atomic<int> slots{0};
  std::atomic<int> slotsBusy{0};
};

#endif
