// ztfarm under load, each figure beside its floor measured in the same run:
//   submissions per second (ztsubmit of a one-item job) and job-info
//   queries per second (ztjobinfo by id), beside ZtClient::converse of a
//   ping against the test supervisor (the library's converse floor);
//   work items dispatched per second for a 1,000-item job of `true`,
//   beside spawning `true` 1,000 times from a plain program.
//
//   farm_load [SECONDS] [ITEMS]     (default 3 s per rate, 1000 items)
//
// At scale, instead (`farm_load scale [ITEMS] [JOBS]`, default 100,000 and
// 10,000): one job of ITEMS items submitted while a second client pings
// ztfarm without pause (submission time, ping latency p50/p99/max during
// it, resident memory per item, the state's log), then a restart (time
// until ping answers); JOBS one-item jobs (resident memory per job, the
// listing of all of them through ztjobinfo and through `zt jobs --all`),
// then all removed (resident memory after).  The jobs wait for a client
// event no client fires (ztfarm never meets such a dependency), so none
// runs.  $ZTFARM and $ZT name other builds of ztfarm and
// zt (e.g. main's, for figures side by side).
//
// A large job that runs, instead (`farm_load run [ITEMS] [SLOTS] [SECONDS]`,
// default 100,000 items, 4 slots, 5 s): the job of ITEMS items of `true`
// submitted while a second client pings ztfarm, then left to run for
// SECONDS: items started per second, ping latency while it runs, ztfarm's
// CPU and resident memory.  $ZTFARM names another build of ztfarm.
//
// Over Slurm, instead (`farm_load slurm [ITEMS...] [--rounds R]`, default
// 100 and 500 items, 3 rounds): on the single-node Slurm of
// `scripts/slurm-node start DIR` (ZT_SLURM_NODE=DIR; skipped otherwise),
// one job of ITEMS items of `true` and one of 20 items of `sleep 0.1`, each
// (a) through ztfarm --backend slurm, submitted with ztsubmit and looked at
// every 100 ms until it ends, and (b) as one `sbatch --array` of a script
// that runs the command with /bin/sh -c, squeue asked every 100 ms until it
// shows nothing of it; a and b alternate, the order turned each round.  The
// same jobs on ztfarm's local backend (16 slots, the node's CPUs) beside.
//
// Dispatch beside the jobs held, instead (`farm_load dispatch [JOBS...]
// [--items N] [--slots S] [--rounds R]`, default 10 and 10,000 jobs, 2,000
// items, 4 slots, 3 rounds): JOBS-1 one-item jobs of `true` in one
// ztsubmit, every other one waiting for a slot (no priority) and the rest
// for a client event no client fires, then one job of N items of `true` at
// the top priority: its items started per second, from its submission
// until it completes (the slots go to it as they free).  The
// counts alternate within each round on a fresh ztfarm each; the figure is
// the median of the rounds and its ratio to the smallest count's (the
// floor: a round of the loop should cost what changed, not what is held).
//
// Beside silent connections, instead (`farm_load silent [N...]`, default 0,
// 64 and 1000): for each N, N connections to ztfarm's port that send
// nothing are opened and held while 200 pings are sent one after the
// other: ping latency p50/p99/max and failures, beside the goal (ping
// <= 100 ms with 1,000 held).  $ZTFARM names another build of ztfarm.
//
// ztfarm runs as a child on 127.0.0.1 (a port the system chooses) with a
// data folder under $TMPDIR that is removed afterwards, and answers as the
// worker of its host on the library's worker port (50011) when that port
// is free, as a ztfarm in use does.
#include <signal.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchTiming.h"
#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "support/FarmProcess.h"
#include "support/FilesTestFolder.h"
#include "support/TestSupervisor.h"
#include "farm/slurm/SlurmNodeEnv.h"
#include "utils/config/ZtPackage.h"

extern char** environ;

namespace {

using bench::percentile;
using bench::rate;
using bench::runQuiet;
using bench::since;
using Clock = bench::Clock;

ZtJob* job(const std::string& command, int items, const char* dependency) {
  ZtJob* j = new ZtJob;
  j->name(ZtString("bench"));
  j->prototype(ZtString("cmdline"));
  if (dependency) j->dependency(ZtString(dependency));
  ZtPackage p;
  p.set(ZtString("cmdline"), ZtString(command.c_str()));
  j->package(p);
  for (int i = 1; i <= items; ++i) {
    ZtWork* w = new ZtWork;
    w->name(ZtString(i));
    j->agenda().push(w);
  }
  return j;
}

int submit(ZtJob* j) {
  ZtJobList jobs, submitted;
  jobs.push(j);
  if (!ztsubmit(jobs, submitted, 0) || submitted.length() != 1) return 0;
  return submitted.get(0)->id();
}

std::string status(int id) {
  ZtQuery q;
  q.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
  ZtJobList found;
  if (!ztjobinfo(q, found) || found.length() != 1) return "";
  return found.get(0)->status().value().value();
}

// CPU seconds of a process: its own (user + system) and those of the
// children it has reaped; false when /proc does not tell.
bool cpuSeconds(pid_t pid, double& self, double& children) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');
  unsigned long long t[4] = {};
  // After the name: state, then fields 4 to 13, then utime stime cutime cstime.
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu",
                        &t[0], &t[1], &t[2], &t[3]) != 4)
    return false;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  self = (t[0] + t[1]) / tick;
  children = (t[2] + t[3]) / tick;
  return true;
}

// A field of /proc/PID/status in KiB (VmRSS, VmHWM); 0 when unknown.
long statusKiB(pid_t pid, const char* field) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::atol(line + n + 1);
  std::fclose(f);
  return kib;
}

long fileBytes(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

bool ping(ZtClient& client, int port) {
  ZtMessage request(400), reply;
  return client.converse(ZtString("127.0.0.1"), port, request, reply) && reply.tag() == 1;
}

// A second client that pings ztfarm every 5 ms on a thread of its own
// until stop() (for at most 10 minutes): each ping's time of sending (s
// from `from`) and its wait (ms); a ping that failed counts as failed and
// as its wait.
class Pinger {
 public:
  Pinger(int port, Clock::time_point from)
      : m_thread([this, port, from] {
          ZtClient client;
          const auto stopAt = Clock::now() + std::chrono::minutes(10);
          while (m_pinging && Clock::now() < stopAt) {
            const auto t = Clock::now();
            if (!ping(client, port)) ++m_failed;
            pings.emplace_back(std::chrono::duration<double>(t - from).count(), 1000 * since(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Pinger() { stop(); }
  void stop() {
    m_pinging = false;
    if (m_thread.joinable()) m_thread.join();
  }
  int failed() const { return m_failed; }
  std::vector<std::pair<double, double>> pings;  // read after stop()

 private:
  std::atomic<bool> m_pinging{true};
  int m_failed = 0;
  std::thread m_thread;
};

#ifndef ZT_PROGRAM
#define ZT_PROGRAM "/usr/bin/zt"
#endif

// ztfarm's resident memory once it has answered a ping (after what it
// does once a request is answered), in KiB.
long settledRss(const FarmProcess& farm) {
  ZtClient client;
  ping(client, farm.port());
  return statusKiB(farm.pid(), "VmRSS");
}

int scale(int items, int jobs) {
  FilesTestFolder folder;
  if (folder.path().empty()) return 1;
  setenv("HOME", folder.path().c_str(), 1);
  const char* program = getenv("ZTFARM") ? getenv("ZTFARM") : ZTFARM_PROGRAM;
  const char* zt = getenv("ZT") ? getenv("ZT") : ZT_PROGRAM;
  const int cores = std::max(1u, std::thread::hardware_concurrency());
  FarmProcess farm(program, folder / "data");
  if (!farm.start(cores, {"--max-items", std::to_string(std::max(items, 100000))}) &&
      !farm.start(cores))  // a ztfarm without the option takes any size
    return std::fprintf(stderr, "farm_load: ztfarm did not start\n"), 1;
  setenv("ZT_SUPERVISOR", farm.where().c_str(), 1);
  const std::string db = folder / "data/ztfarm.db";
  std::printf("ztfarm %s, %d slots\n\n", program, cores);

  // One large job while a second client pings.
  const long rss0 = settledRss(farm);
  Pinger pinger(farm.port(), Clock::now());
  std::unique_ptr<ZtJob> big(job("true", items, "go-client-never"));
  auto t0 = Clock::now();
  const int id = submit(big.release());
  const double submitSeconds = since(t0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few pings after it
  pinger.stop();
  std::vector<double> during;
  for (const auto& p : pinger.pings) during.push_back(p.second);
  const int failedPings = pinger.failed();
  if (id <= 0)
    return std::fprintf(stderr, "farm_load: the large job was not taken (%s)\n%s", zterror().value().value(),
                        farm.log().c_str()),
           1;
  const long rss1 = settledRss(farm);
  const long hwm1 = statusKiB(farm.pid(), "VmHWM");
  std::printf("one job of %d items\n", items);
  std::printf("  %-42s %12.2f\n", "submission, s (ztsubmit, end to end)", submitSeconds);
  std::printf("  %-42s %12.1f\n", "ping during it, p50 ms", percentile(during, 0.50));
  std::printf("  %-42s %12.1f\n", "ping during it, p99 ms", percentile(during, 0.99));
  std::printf("  %-42s %12.1f\n", "ping during it, max ms", percentile(during, 1.0));
  std::printf("  %-42s %12zu (%d failed)\n", "pings during it", during.size(), failedPings);
  std::printf("  %-42s %12.0f\n", "resident growth per item, bytes", 1024.0 * (rss1 - rss0) / items);
  std::printf("  %-42s %12.1f\n", "resident, MiB (peak)", hwm1 / 1024.0);
  std::printf("  %-42s %12.1f\n", "state file, MiB", fileBytes(db) / 1048576.0);
  std::printf("  %-42s %12.1f\n", "state log (-wal), MiB", fileBytes(db + "-wal") / 1048576.0);

  // A restart with that job stored: the time until ping answers.
  farm.kill9();
  t0 = Clock::now();
  double restart = -1;
  if (farm.start(cores, {"--max-items", std::to_string(std::max(items, 100000))}) || farm.start(cores)) {
    ZtClient client;
    while (!ping(client, farm.port()) && since(t0) < 600) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    restart = since(t0);
  }
  setenv("ZT_SUPERVISOR", farm.where().c_str(), 1);
  std::printf("  %-42s %12.2f\n", "restart (kill -9), s until ping answers", restart);
  std::printf("  %-42s %12.1f\n", "resident after the restart, MiB", settledRss(farm) / 1024.0);
  {
    ZtCommand cmd;
    cmd.jobids().push(std::make_unique<ZtJobId>(id));
    ZtJobIdList gone;
    if (!ztremove(cmd, gone)) return std::fprintf(stderr, "farm_load: remove failed\n"), 1;
  }
  std::printf("  %-42s %12.1f\n", "resident after removing it, MiB", settledRss(farm) / 1024.0);
  std::printf("  %-42s %12.1f\n", "state log (-wal) after removing it, MiB", fileBytes(db + "-wal") / 1048576.0);

  // Many one-item jobs, submitted a hundred at a time, to a ztfarm of its
  // own (a fresh heap: what the large job left free would hide their cost).
  farm.stop();
  FarmProcess fresh(program, folder / "data2");
  if (!fresh.start(cores)) return std::fprintf(stderr, "farm_load: ztfarm did not start\n"), 1;
  setenv("ZT_SUPERVISOR", fresh.where().c_str(), 1);
  const long rss2 = settledRss(fresh);
  std::vector<int> ids;
  for (int done = 0; done < jobs;) {
    ZtJobList list, submitted;
    const int n = std::min(100, jobs - done);
    for (int i = 0; i < n; ++i) list.push(job("true", 1, "go-client-never"));
    if (!ztsubmit(list, submitted, 0) || submitted.length() != n)
      return std::fprintf(stderr, "farm_load: submission of jobs failed\n"), 1;
    for (int i = 0; i < n; ++i) ids.push_back(submitted.get(i)->id());
    done += n;
  }
  const long rss3 = settledRss(fresh);
  std::vector<double> api, cli;
  for (int round = 0; round < 5; ++round) {
    ZtQuery all;
    ZtJobList found;
    t0 = Clock::now();
    if (!ztjobinfo(all, found) || found.length() != jobs)
      return std::fprintf(stderr, "farm_load: the listing did not hold every job\n"), 1;
    api.push_back(1000 * since(t0));
    cli.push_back(1000 * runQuiet({zt, "jobs", "--all"}));
  }
  std::printf("\n%d one-item jobs\n", jobs);
  std::printf("  %-42s %12.0f\n", "resident growth per job, bytes", 1024.0 * (rss3 - rss2) / jobs);
  std::printf("  %-42s %12.0f\n", "ztjobinfo of all, ms (median of 5)", percentile(api, 0.5));
  std::printf("  %-42s %12.0f\n", "zt jobs --all, ms (median of 5)", percentile(cli, 0.5));
  {
    ZtCommand cmd;
    for (int j : ids) cmd.jobids().push(std::make_unique<ZtJobId>(j));
    ZtJobIdList gone;
    if (!ztremove(cmd, gone)) return std::fprintf(stderr, "farm_load: remove failed\n"), 1;
  }
  std::printf("  %-42s %12.1f\n", "resident with the jobs, MiB", rss3 / 1024.0);
  std::printf("  %-42s %12.1f\n", "resident after removing them, MiB", settledRss(fresh) / 1024.0);
  return 0;
}


// True once one of the job's instances wrote the "got work:" line of an
// item into its error log (ztfarm's log folder for the job).
bool firstItemLogged(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool seen = false;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (seen || name.size() < 4 || name.compare(name.size() - 4, 4, ".err") != 0) continue;
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "r");
    if (!f) continue;
    char line[512];
    while (!seen && std::fgets(line, sizeof line, f)) seen = std::strncmp(line, "got work: ", 10) == 0;
    std::fclose(f);
  }
  closedir(d);
  return seen;
}

// One large job that runs: ITEMS items of `true` on SLOTS slots, SECONDS
// after its submission, while a second client pings ztfarm (a ping every
// 5 ms).  Every job process that starts fetches its assignment first: what
// that costs ztfarm's loop shows in the pings, what it costs the job
// process in the time to the first item and the items started.
int running(int items, int slots, double seconds) {
  FilesTestFolder folder;
  if (folder.path().empty()) return 1;
  setenv("HOME", folder.path().c_str(), 1);
  const char* program = getenv("ZTFARM") ? getenv("ZTFARM") : ZTFARM_PROGRAM;
  FarmProcess farm(program, folder / "data");
  const std::string maxItems = std::to_string(std::max(items, 100000));
  if (!farm.start(slots, {"--max-items", maxItems, "--worker-port", "50011"}))
    return std::fprintf(stderr, "farm_load: ztfarm did not start\n%s", farm.log().c_str()), 1;
  const bool worker = farm.log().find("the worker of this host on") != std::string::npos;
  setenv("ZT_SUPERVISOR", farm.where().c_str(), 1);
  std::printf("ztfarm %s, %d slots, worker port %s\n\n", program, slots,
              worker ? "served" : "taken by another program (not served)");

  const long rss0 = settledRss(farm);
  double cpu0 = 0, children0 = 0;
  cpuSeconds(farm.pid(), cpu0, children0);
  const auto t0 = Clock::now();
  Pinger pinger(farm.port(), t0);
  // The first job of a fresh ztfarm is job 1: its log folder is known
  // before the submission returns (its instances start before that).
  const std::string logs = folder / "data/log/job/0/1";
  double firstItem = -1;
  std::atomic<bool> looking{true};
  std::thread looker([&] {
    while (looking && since(t0) < 600) {
      if (firstItemLogged(logs)) {
        firstItem = since(t0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const int id = submit(job("true", items, nullptr));
  const double submitted = since(t0);
  if (id > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double looked = since(t0);
  pinger.stop();
  looking = false;
  looker.join();
  const std::vector<std::pair<double, double>>& pings = pinger.pings;
  const int failedPings = pinger.failed();
  if (id != 1) return std::fprintf(stderr, "farm_load: the job was not taken as job 1 (%s)\n", zterror().value().value()), 1;
  double cpu1 = 0, children1 = 0;
  cpuSeconds(farm.pid(), cpu1, children1);
  const long rss1 = settledRss(farm);
  const long hwm = statusKiB(farm.pid(), "VmHWM");
  // The items started by then: those no longer waiting (one listing of
  // the whole job, after the pings; the items started while it is asked
  // count too, a few).
  ZtQuery q;
  q.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
  ZtJobList found;
  if (!ztjobinfo(q, found) || found.length() != 1)
    return std::fprintf(stderr, "farm_load: the job was not listed\n"), 1;
  int started = 0;
  for (int k = 0; k < found.get(0)->agenda().length(); ++k)
    if (const ZtWork* w = found.get(0)->agenda().get(k)) started += w->status().pending() ? 0 : 1;
  {
    ZtCommand cmd;
    cmd.jobids().push(std::make_unique<ZtJobId>(id));
    ZtJobIdList gone;
    ztremove(cmd, gone);
  }
  std::vector<double> during, after, all;
  for (const auto& p : pings) {
    (p.first < submitted ? during : after).push_back(p.second);
    all.push_back(p.second);
  }
  std::printf("one job of %d items of `true`, run for %.1f s after its submission\n", items, looked - submitted);
  std::printf("  %-48s %12.2f\n", "submission, s (ztsubmit, end to end)", submitted);
  std::printf("  %-48s %12.2f\n", "first item started, s from the submission's start", firstItem);
  std::printf("  %-48s %12d\n", "items started", started);
  std::printf("  %-48s %12.1f\n", "items started per second from the first",
              firstItem >= 0 && looked > firstItem ? started / (looked - firstItem) : 0.0);
  std::printf("  %-48s %5.1f %6.1f %8.1f\n", "ping during the submission, p50 p99 max ms", percentile(during, 0.5),
              percentile(during, 0.99), percentile(during, 1.0));
  std::printf("  %-48s %5.1f %6.1f %8.1f\n", "ping while it runs after it, p50 p99 max ms", percentile(after, 0.5),
              percentile(after, 0.99), percentile(after, 1.0));
  double worstAt = 0, worst = -1;
  int slow = 0;
  for (const auto& p : pings) {
    if (p.second > worst) worst = p.second, worstAt = p.first;
    slow += p.second > 100 ? 1 : 0;
  }
  std::printf("  %-48s %12.1f (sent at %.2f s)\n", "ping max throughout, ms", percentile(all, 1.0), worstAt);
  std::printf("  %-48s %12d\n", "pings over 100 ms", slow);
  std::printf("  %-48s %12zu (%d failed)\n", "pings", all.size(), failedPings);
  std::printf("  %-48s %12.2f\n", "ztfarm CPU, s", cpu1 - cpu0);
  std::printf("  %-48s %12.0f\n", "resident growth per item, bytes (settled)", 1024.0 * (rss1 - rss0) / items);
  std::printf("  %-48s %12.1f\n", "resident, MiB (peak)", hwm / 1024.0);
  return 0;
}

// Items started per second for the first job of a submission of jobs
// jobs (see the head of this file); 0 when the run failed.
double dispatchRate(int jobs, int items, int slots) {
  FilesTestFolder folder;
  if (folder.path().empty()) return 0;
  setenv("HOME", folder.path().c_str(), 1);
  const char* program = getenv("ZTFARM") ? getenv("ZTFARM") : ZTFARM_PROGRAM;
  FarmProcess farm(program, folder / "data");
  if (!farm.start(slots, {"--max-items", std::to_string(std::max(items, 100000))}))
    return std::fprintf(stderr, "farm_load: ztfarm did not start\n%s", farm.log().c_str()), 0;
  setenv("ZT_SUPERVISOR", farm.where().c_str(), 1);
  ZtJobList list, submitted;
  for (int i = 1; i < jobs; ++i) list.push(job("true", 1, i % 2 ? nullptr : "go-client-never"));
  if (jobs > 1 && (!ztsubmit(list, submitted, 0) || submitted.length() != jobs - 1))
    return std::fprintf(stderr, "farm_load: the submission failed: %s\n", zterror().value().value()), 0;
  // The measured job after them: the slots go to it first as they free.
  ZtJob* first = job("true", items, nullptr);
  first->priority(0);
  const auto t0 = Clock::now();
  const int id = submit(first);
  if (id <= 0) return std::fprintf(stderr, "farm_load: the submission failed: %s\n", zterror().value().value()), 0;
  std::string st;
  while (since(t0) < 600 && (st = status(id)) != "complete" && st != "failed")
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double took = since(t0);
  if (st != "complete") return std::fprintf(stderr, "farm_load: the first job ended %s\n", st.c_str()), 0;
  return items / took;
}

int dispatchMode(std::vector<int> counts, int items, int slots, int rounds) {
  std::printf("ztfarm %s, %d slots; a job of %d items of `true` first among JOBS jobs\n\n",
              getenv("ZTFARM") ? getenv("ZTFARM") : ZTFARM_PROGRAM, slots, items);
  std::vector<std::vector<double>> rates(counts.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < counts.size(); ++k) {
      const size_t at = r % 2 ? counts.size() - 1 - k : k;
      const double v = dispatchRate(counts[at], items, slots);
      if (v <= 0) return 1;
      rates[at].push_back(v);
      std::printf("round %d: %6d jobs  %8.1f items/s\n", r + 1, counts[at], v);
      std::fflush(stdout);
    }
  }
  std::printf("\n%8s %14s %12s\n", "jobs", "items/s (med)", "ratio");
  const double floor = percentile(rates[0], 0.5);
  for (size_t k = 0; k < counts.size(); ++k)
    std::printf("%8d %14.1f %12.2f\n", counts[k], percentile(rates[k], 0.5), percentile(rates[k], 0.5) / floor);
  return 0;
}

// Whether the item of a one-item job has started: its job process wrote
// the "got work:" line (ztfarm's log folder under data).
bool itemStarted(const std::string& data, int id) {
  const std::string dir = data + "/log/job/" + std::to_string(id / 1000 * 1000) + "/" + std::to_string(id);
  std::FILE* f = std::fopen((dir + "/" + std::to_string(id) + "_0.err").c_str(), "r");
  if (!f) return false;
  char line[512];
  bool seen = false;
  while (!seen && std::fgets(line, sizeof line, f)) seen = std::strncmp(line, "got work: ", 10) == 0;
  std::fclose(f);
  return seen;
}

// Items started per second once JOBS one-item jobs of `true`, each waiting
// for a held job, are let go together (`zt release` of the job they wait
// for): from the release until the item of the `starts`-th of them (in
// the order they start: by id) began, or the last one's when fewer.  0
// when the run failed.  A fresh ztfarm each time, its worker port served
// when free.
double pendingRate(int jobs, int starts, int slots) {
  FilesTestFolder folder;
  if (folder.path().empty()) return 0;
  setenv("HOME", folder.path().c_str(), 1);
  const char* program = getenv("ZTFARM") ? getenv("ZTFARM") : ZTFARM_PROGRAM;
  const std::string data = folder / "data";
  FarmProcess farm(program, data);
  if (!farm.start(slots, {"--worker-port", "50011"}))
    return std::fprintf(stderr, "farm_load: ztfarm did not start\n%s", farm.log().c_str()), 0;
  setenv("ZT_SUPERVISOR", farm.where().c_str(), 1);
  // Job 1 waits for an event no client fires: held until released.
  const int held = submit(job("true", 1, "go-client-never"));
  if (held != 1) return std::fprintf(stderr, "farm_load: the held job was not job 1\n"), 0;
  // The rest in submissions of a thousand, each waiting for job 1.
  for (int done = 0; done < jobs;) {
    ZtJobList list, submitted;
    const int n = std::min(1000, jobs - done);
    for (int i = 0; i < n; ++i) list.push(job("true", 1, "done-job-1"));
    if (!ztsubmit(list, submitted, 0) || submitted.length() != n)
      return std::fprintf(stderr, "farm_load: the submission failed: %s\n", zterror().value().value()), 0;
    done += n;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the history lines written
  const int last = 1 + std::min(jobs, starts);
  const auto t0 = Clock::now();
  {
    ZtCommand cmd;
    cmd.jobids().push(std::make_unique<ZtJobId>(1));
    ZtJobIdList released;
    if (!ztunblock(cmd, released) || released.length() != 1)
      return std::fprintf(stderr, "farm_load: job 1 was not released: %s\n", zterror().value().value()), 0;
  }
  while (!itemStarted(data, last) && since(t0) < 600) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double took = since(t0);
  if (!itemStarted(data, last)) return std::fprintf(stderr, "farm_load: job %d never started\n", last), 0;
  return (last - 1) / took;
}

int pendingMode(std::vector<int> counts, int starts, int slots, int rounds) {
  std::printf("ztfarm %s, %d slots; JOBS one-item jobs of `true` released together, the first %d started\n\n",
              getenv("ZTFARM") ? getenv("ZTFARM") : ZTFARM_PROGRAM, slots, starts);
  std::vector<std::vector<double>> rates(counts.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < counts.size(); ++k) {
      const size_t at = r % 2 ? counts.size() - 1 - k : k;
      const double v = pendingRate(counts[at], starts, slots);
      if (v <= 0) return 1;
      rates[at].push_back(v);
      std::printf("round %d: %6d jobs pending  %8.1f items/s\n", r + 1, counts[at], v);
      std::fflush(stdout);
    }
  }
  std::printf("\n%8s %14s %12s\n", "pending", "items/s (med)", "ratio");
  const double floor = percentile(rates[0], 0.5);
  for (size_t k = 0; k < counts.size(); ++k)
    std::printf("%8d %14.1f %12.2f\n", counts[k], percentile(rates[k], 0.5), percentile(rates[k], 0.5) / floor);
  return 0;
}

// A child program's standard output (standard error thrown away); false
// when it could not be run, did not end with 0 or took longer than 30 s.
bool capture(const std::vector<std::string>& args, std::string& out) {
  out.clear();
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) return close(fds[0]), false;
  const auto t0 = Clock::now();
  char buf[4096];
  ssize_t n;
  bool late = false;
  for (;;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    const int left = static_cast<int>(1000 * (30 - since(t0)));
    if (left <= 0 || poll(&p, 1, left) <= 0) {
      late = true;
      break;
    }
    if ((n = read(fds[0], buf, sizeof buf)) <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (late) kill(pid, SIGKILL);
  return waitpid(pid, &status, 0) == pid && !late && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct SlurmShape {
  std::string label;
  std::string command;
  int items;
};

// Seconds from ztsubmit of the job to its end as job info shows it (looked
// at every 100 ms, for at most limit s); -1 when it did not complete.
double throughFarm(const SlurmShape& shape, double limit) {
  const auto t0 = Clock::now();
  const int id = submit(job(shape.command, shape.items, nullptr));
  if (id <= 0) return -1;
  std::string s;
  while (((s = status(id)) == "pending" || s == "running") && since(t0) < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double t = since(t0);
  ZtCommand cmd;
  cmd.jobids().push(std::make_unique<ZtJobId>(id));
  ZtJobIdList gone;
  ztremove(cmd, gone);  // a listing of many ended jobs would slow the next looks
  return s == "complete" ? t : -1;
}

// Seconds from `sbatch --array` of the script to the moment squeue shows
// nothing of it (asked every 100 ms, for at most limit s); -1 on failure.
double slurmAlone(const std::vector<std::string>& prefix, const std::string& folder, const SlurmShape& shape,
                  double limit) {
  std::vector<std::string> sbatch = prefix;
  for (const char* w : {"sbatch", "--parsable", "--job-name=bench"}) sbatch.push_back(w);
  sbatch.push_back("--array=1-" + std::to_string(shape.items));
  sbatch.push_back("--chdir=" + folder);
  sbatch.push_back("--output=" + folder + "/out/%A_%a.log");
  sbatch.push_back(folder + "/task.sh");
  sbatch.push_back(shape.command);
  const auto t0 = Clock::now();
  std::string out;
  if (!capture(sbatch, out)) return -1;
  const std::string id = out.substr(0, out.find_first_of(";\n"));
  std::vector<std::string> squeue = prefix;
  for (const char* w : {"squeue", "-h", "-o", "%i", "-j"}) squeue.push_back(w);
  squeue.push_back(id);
  bool empty = false;
  while (since(t0) < limit) {
    if (capture(squeue, out) && out.find_first_not_of(" \n") == std::string::npos) {
      empty = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double t = since(t0);
  if (!empty) {
    std::vector<std::string> scancel = prefix;
    scancel.push_back("scancel");
    scancel.push_back(id);
    capture(scancel, out);
    return -1;
  }
  return t;
}

int slurmMode(const std::vector<int>& counts, int rounds) {
  const SlurmNodeEnv node = SlurmNodeEnv::read();
  if (node.dir.empty()) {
    std::printf("farm_load slurm: skipped, no Slurm node (start one with scripts/slurm-node start DIR, as root, "
                "and set ZT_SLURM_NODE=DIR)\n");
    return 0;
  }
  FilesTestFolder folder;
  if (folder.path().empty()) return 1;
  setenv("HOME", folder.path().c_str(), 1);
  setenv("SLURM_CONF", node.value("SLURM_CONF").c_str(), 1);
  setenv("ZT_SLURM_PREFIX", node.value("ZT_SLURM_PREFIX").c_str(), 1);
  std::vector<std::string> prefix;
  {
    std::string w;
    const std::string text = node.value("ZT_SLURM_PREFIX");
    for (size_t i = 0; i <= text.size(); ++i)
      if (i == text.size() || text[i] == ' ') {
        if (!w.empty()) prefix.push_back(w);
        w.clear();
      } else {
        w += text[i];
      }
  }
  // Slurm alone runs the command as ztfarm's task script does: /bin/sh -c,
  // its output to a file of the task's.
  const std::string plain = folder / "plain";
  mkdir(plain.c_str(), 0755);
  mkdir((plain + "/out").c_str(), 0755);
  {
    std::FILE* f = std::fopen((plain + "/task.sh").c_str(), "w");
    if (!f) return 1;
    std::fputs("#!/bin/sh\nexec /bin/sh -c \"$1\" </dev/null\n", f);
    std::fclose(f);
    chmod((plain + "/task.sh").c_str(), 0755);
  }
  FarmProcess slurmFarm(ZTFARM_PROGRAM, folder / "slurm-data");
  if (!slurmFarm.start(1, {"--backend", "slurm"}, 30000))
    return std::fprintf(stderr, "farm_load: ztfarm --backend slurm did not start\n%s", slurmFarm.log().c_str()), 1;
  FarmProcess localFarm(ZTFARM_PROGRAM, folder / "local-data");
  if (!localFarm.start(16)) return std::fprintf(stderr, "farm_load: ztfarm did not start\n"), 1;

  std::vector<SlurmShape> shapes;
  for (int n : counts) shapes.push_back({std::to_string(n) + " items of `true`", "true", n});
  shapes.push_back({"20 items of `sleep 0.1`", "sleep 0.1", 20});
  std::printf("Slurm node %s; %d rounds, a and b alternating\n\n", node.dir.c_str(), rounds);
  std::printf("%-26s %5s %10s %10s %10s %12s %8s\n", "shape", "round", "Slurm, s", "ztfarm, s", "local, s",
              "added/item", "ratio");
  for (const SlurmShape& shape : shapes) {
    const double limit = 120 + shape.items * 0.5;
    std::vector<double> alone, farm, local;
    for (int r = 0; r < rounds; ++r) {
      double a = -1, b = -1;
      setenv("ZT_SUPERVISOR", slurmFarm.where().c_str(), 1);
      bench::inTurn(r, [&] { b = slurmAlone(prefix, plain, shape, limit); }, [&] { a = throughFarm(shape, limit); });
      setenv("ZT_SUPERVISOR", localFarm.where().c_str(), 1);
      const double l = throughFarm(shape, limit);
      if (a < 0 || b < 0)
        return std::fprintf(stderr, "farm_load: %s did not complete (%s)\n%s", shape.label.c_str(),
                            a < 0 ? "through ztfarm" : "Slurm alone", slurmFarm.log().c_str()),
               1;
      alone.push_back(b);
      farm.push_back(a);
      local.push_back(l);
      std::printf("%-26s %5d %10.2f %10.2f %10.2f %9.1f ms %7.0f%%\n", shape.label.c_str(), r + 1, b, a, l,
                  1000 * (a - b) / shape.items, 100 * (a - b) / b);
      std::fflush(stdout);
    }
    const double mb = percentile(alone, 0.5), ma = percentile(farm, 0.5), ml = percentile(local, 0.5);
    std::printf("%-26s %5s %10.2f %10.2f %10.2f %9.1f ms %7.0f%%  (goal <= 10%%: %s)\n\n", shape.label.c_str(),
                "med", mb, ma, ml, 1000 * (ma - mb) / shape.items, 100 * (ma - mb) / mb,
                (ma - mb) / mb <= 0.10 ? "met" : "not met");
  }
  return 0;
}

// Pings ztfarm while held silent connections wait on its port.
int silentMode(const std::vector<int>& counts) {
  FilesTestFolder folder;
  if (folder.path().empty()) return 1;
  setenv("HOME", folder.path().c_str(), 1);
  const char* program = getenv("ZTFARM") ? getenv("ZTFARM") : ZTFARM_PROGRAM;
  std::printf("ztfarm %s\n\n%8s %10s %10s %10s %7s\n", program, "silent", "p50 ms", "p99 ms", "max ms",
              "failed");
  for (int n : counts) {
    FarmProcess farm(program, folder / ("data" + std::to_string(n)));
    if (!farm.start(1)) return std::fprintf(stderr, "farm_load: ztfarm did not start\n"), 1;
    std::vector<int> held;
    for (int i = 0; i < n; ++i) {
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(farm.port()));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        held.push_back(s);
      else if (s >= 0)
        close(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ZtClient client;
    std::vector<double> waits;
    int failed = 0;
    const auto end = Clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < 200 && Clock::now() < end; ++i) {
      const auto t = Clock::now();
      if (!ping(client, farm.port())) ++failed;
      waits.push_back(1000 * since(t));
    }
    for (int s : held) close(s);
    const double worst = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    std::printf("%8zu %10.2f %10.2f %10.2f %7d", held.size(), percentile(waits, 0.5),
                percentile(waits, 0.99), worst, failed);
    if (n >= 1000) std::printf("  (goal: ping <= 100 ms: %s)", worst <= 100 && failed == 0 ? "met" : "not met");
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "silent") {
    signal(SIGPIPE, SIG_IGN);
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::max(0, std::min(20000, std::atoi(argv[i]))));
    if (counts.empty()) counts = {0, 64, 1000};
    return silentMode(counts);
  }
  if (argc > 1 && std::string(argv[1]) == "slurm") {
    signal(SIGPIPE, SIG_IGN);
    std::vector<int> counts;
    int rounds = 3;
    for (int i = 2; i < argc; ++i) {
      if (std::string(argv[i]) == "--rounds" && i + 1 < argc)
        rounds = std::max(1, std::min(20, std::atoi(argv[++i])));
      else
        counts.push_back(std::max(1, std::min(1000, std::atoi(argv[i]))));
    }
    if (counts.empty()) counts = {100, 500};
    return slurmMode(counts, rounds);
  }
  if (argc > 1 && std::string(argv[1]) == "dispatch") {
    signal(SIGPIPE, SIG_IGN);
    std::vector<int> counts;
    int items = 2000, slots = 4, rounds = 3;
    for (int i = 2; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--items" && i + 1 < argc)
        items = std::max(10, std::atoi(argv[++i]));
      else if (a == "--slots" && i + 1 < argc)
        slots = std::max(1, std::atoi(argv[++i]));
      else if (a == "--rounds" && i + 1 < argc)
        rounds = std::max(1, std::min(20, std::atoi(argv[++i])));
      else
        counts.push_back(std::max(1, std::min(100000, std::atoi(argv[i]))));
    }
    if (counts.empty()) counts = {10, 10000};
    std::sort(counts.begin(), counts.end());
    return dispatchMode(counts, items, slots, rounds);
  }
  if (argc > 1 && std::string(argv[1]) == "pending") {
    signal(SIGPIPE, SIG_IGN);
    std::vector<int> counts;
    int starts = 1000, slots = 4, rounds = 3;
    for (int i = 2; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--starts" && i + 1 < argc)
        starts = std::max(10, std::atoi(argv[++i]));
      else if (a == "--slots" && i + 1 < argc)
        slots = std::max(1, std::atoi(argv[++i]));
      else if (a == "--rounds" && i + 1 < argc)
        rounds = std::max(1, std::min(20, std::atoi(argv[++i])));
      else
        counts.push_back(std::max(1, std::min(1000000, std::atoi(argv[i]))));
    }
    if (counts.empty()) counts = {10, 100000};
    std::sort(counts.begin(), counts.end());
    return pendingMode(counts, starts, slots, rounds);
  }
  if (argc > 1 && std::string(argv[1]) == "run") {
    signal(SIGPIPE, SIG_IGN);
    return running(argc > 2 ? std::max(10, std::atoi(argv[2])) : 100000,
                   argc > 3 ? std::max(1, std::atoi(argv[3])) : 4,
                   argc > 4 ? std::max(1.0, std::atof(argv[4])) : 5.0);
  }
  if (argc > 1 && std::string(argv[1]) == "scale") {
    signal(SIGPIPE, SIG_IGN);
    return scale(argc > 2 ? std::max(10, std::atoi(argv[2])) : 100000,
                 argc > 3 ? std::max(10, std::atoi(argv[3])) : 10000);
  }
  const double seconds = argc > 1 ? std::max(0.2, std::atof(argv[1])) : 3.0;
  const int items = argc > 2 ? std::max(10, std::atoi(argv[2])) : 1000;
  signal(SIGPIPE, SIG_IGN);
  FilesTestFolder folder;
  if (folder.path().empty()) return 1;
  setenv("HOME", folder.path().c_str(), 1);

  // The floor: converse of a ping with the test supervisor.
  TestSupervisor supervisor;
  supervisor.script(400, TestReply::withTag(1));
  if (!supervisor.start()) return std::fprintf(stderr, "farm_load: test supervisor\n"), 1;
  ZtClient client;
  const double floorRate = rate(seconds, [&] {
    ZtMessage request(400), reply;
    return client.converse(ZtString("127.0.0.1"), supervisor.port(), request, reply) &&
           reply.tag() == 1;
  });
  supervisor.stop();

  const int cores = std::max(1u, std::thread::hardware_concurrency());
  FarmProcess farm(ZTFARM_PROGRAM, folder / "data");
  if (!farm.start(cores, {"--worker-port", "50011"}))
    return std::fprintf(stderr, "farm_load: ztfarm did not start\n"), 1;
  const bool worker = farm.log().find("the worker of this host on") != std::string::npos;
  setenv("ZT_SUPERVISOR", farm.where().c_str(), 1);

  const double pingRate = rate(seconds, [&] {
    ZtMessage request(400), reply;
    return client.converse(ZtString("127.0.0.1"), farm.port(), request, reply) && reply.tag() == 1;
  });
  // Jobs that wait for a client event never fired: stored, never run.
  int last = 0;
  const double submitRate = rate(seconds, [&] {
    last = submit(job("true", 1, "go-client-never"));
    return last > 0;
  });
  unsigned seed = 1;
  const double infoRate = rate(seconds, [&] {
    seed = seed * 1103515245u + 12345u;
    return status(1 + static_cast<int>((seed >> 8) % static_cast<unsigned>(last))) == "blocked";
  });
  std::printf("ztfarm with %d slots and %d stored jobs; %.1f s per rate; worker port %s\n\n", cores,
              last, seconds, worker ? "served" : "taken by another program (not served)");
  std::printf("%-34s %12s %12s\n", "exchange", "per second", "x floor");
  std::printf("%-34s %12.0f %12s\n", "converse ping, test supervisor", floorRate, "floor");
  std::printf("%-34s %12.0f %12.2f\n", "converse ping, ztfarm", pingRate, floorRate / pingRate);
  std::printf("%-34s %12.0f %12.2f\n", "ztsubmit, one-item job", submitRate, floorRate / submitRate);
  std::printf("%-34s %12.0f %12.2f\n", "ztjobinfo by id", infoRate, floorRate / infoRate);

  // Spawning `true` from a plain program, one after another.
  const char* trueArgs[] = {"true", nullptr};
  double spawnSelf0 = 0, spawnChildren0 = 0, spawnSelf1 = 0, spawnChildren1 = 0;
  const bool spawnCpu = cpuSeconds(getpid(), spawnSelf0, spawnChildren0);
  auto t0 = Clock::now();
  for (int i = 0; i < items; ++i) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "true", nullptr, nullptr, const_cast<char**>(trueArgs), environ) != 0)
      return 1;
    waitpid(pid, nullptr, 0);
  }
  const double spawnSeconds = since(t0);
  const bool spawnCpuAfter = spawnCpu && cpuSeconds(getpid(), spawnSelf1, spawnChildren1);

  double self0 = 0, children0 = 0;
  const bool cpu = cpuSeconds(farm.pid(), self0, children0);
  t0 = Clock::now();
  const int id = submit(job("true", items, nullptr));
  if (id <= 0) return std::fprintf(stderr, "farm_load: submission failed\n"), 1;
  // Each look fetches the whole job, 1,000 items with it: a look every
  // 100 ms keeps that out of the figure (a tenth of a second at most).
  std::string s;
  while ((s = status(id)) == "pending" || s == "running")
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const double farmSeconds = since(t0);
  if (s != "complete") return std::fprintf(stderr, "farm_load: the job ended %s\n", s.c_str()), 1;
  std::printf("\n%-34s %12s %12s\n", "work items of `true`", "per second", "x floor");
  std::printf("%-34s %12.0f %12s\n", "spawn `true` (plain program)", items / spawnSeconds, "floor");
  std::printf("%-34s %12.0f %12.2f\n", "ztfarm, one job, submit to end", items / farmSeconds,
              farmSeconds / spawnSeconds);
  // Where the CPU went: ztfarm itself, and its job processes with the
  // shells they ran (reaped by then, the last ones within a moment).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double self1 = 0, children1 = 0;
  if (cpu && cpuSeconds(farm.pid(), self1, children1))
    std::printf("CPU per item: ztfarm %.2f ms, job processes and their commands %.2f ms\n",
                1000 * (self1 - self0) / items, 1000 * (children1 - children0) / items);
  if (spawnCpuAfter)
    std::printf("CPU per spawn of `true`: %.2f ms (the spawning program %.2f ms)\n",
                1000 * (spawnChildren1 - spawnChildren0) / items, 1000 * (spawnSelf1 - spawnSelf0) / items);
  return 0;
}
