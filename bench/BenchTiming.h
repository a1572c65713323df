#ifndef BENCH_TIMING_H
#define BENCH_TIMING_H

// The timing pieces the programs that drive ztfarm from outside share
// (farm_load, farm_tls): the clock, a rate, a child program timed with its
// output thrown away, percentiles, and the turns of a side-by-side
// comparison.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Calls op until seconds have passed; operations per second, or 0 when
// one failed.
inline double rate(double seconds, const std::function<bool()>& op) {
  const auto t0 = Clock::now();
  long n = 0;
  while (since(t0) < seconds) {
    if (!op()) return 0;
    ++n;
  }
  return n / since(t0);
}

// Seconds a child program takes to end (looked up on the PATH when its
// name has no slash), its output thrown away; -1 when it failed.
inline double runQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return since(t0);
}

// The value below which the share p of v lies (0.5: the median); 0 for
// none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Takes the two sides of a comparison in round round, the order turned
// each round so that neither always goes first (whichever goes second
// finds the caches warm and the other's leftovers settled): first then
// second in even rounds, second then first in odd ones.
inline void inTurn(int round, const std::function<void()>& first, const std::function<void()>& second) {
  if (round % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

}  // namespace bench

#endif
