#ifndef BENCH_SUMMARY_H
#define BENCH_SUMMARY_H

// The reporter every benchmark program prints its summary with: Google
// Benchmark's usual console lines, then a table of ratios to the floor the
// program measured in the same run.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // CPU time leaves out the time others had the core on a shared machine;
  // wall time is for runs that mostly wait for another thread or process.
  enum class Clock { Cpu, Wall };

  explicit SummaryReporter(Clock clock = Clock::Cpu) : m_clock(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // With repetitions, the median stands for the run.
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.str();
      if (name.compare(0, 3, "BM_") != 0) continue;
      const size_t slash = name.find('/');
      const std::string op = name.substr(3, slash == std::string::npos ? slash : slash - 3);
      // The numeric parts of the name; "real_time" and the like are not.
      std::vector<long> args;
      for (size_t p = slash; p != std::string::npos; p = name.find('/', p + 1)) {
        const char c = p + 1 < name.size() ? name[p + 1] : '\0';
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '-')
          args.push_back(std::atol(name.c_str() + p + 1));
      }
      const double t = m_clock == Clock::Wall ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
      m_times[args][op] = t / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      m_cpuTimes[args][op] = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    summary();
  }

 protected:
  // Nanoseconds per iteration, by the run's arguments and then by its
  // operation (the name after "BM_" up to the first '/').
  using Times = std::map<std::vector<long>, std::map<std::string, double>>;

  virtual void summary() = 0;

  const Times& times() const { return m_times; }

  // The time of one operation with the given arguments; 0 when it did not
  // run.
  double ns(const std::string& op, const std::vector<long>& args = {}) const {
    auto a = m_times.find(args);
    if (a == m_times.end()) return 0;
    auto o = a->second.find(op);
    return o == a->second.end() ? 0 : o->second;
  }

  // The same from the CPU time of the thread that ran the benchmark,
  // whichever clock the summary uses: for the parts of a wall-time
  // measurement that only compute.
  double cpuNs(const std::string& op, const std::vector<long>& args = {}) const {
    auto a = m_cpuTimes.find(args);
    if (a == m_cpuTimes.end()) return 0;
    auto o = a->second.find(op);
    return o == a->second.end() ? 0 : o->second;
  }

 private:
  Clock m_clock;
  Times m_times;
  Times m_cpuTimes;
};

}  // namespace bench

#endif
