// zt wait: until jobs end, with a progress bar on a terminal.  zt status:
// whether jobs run still, completed or failed, in the words of workflow
// tools' cluster status commands.
#include "Cli.h"

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtStatus.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"

namespace zt_cli {

namespace {

// While the farm is known not to answer, the library's lines of each
// further failed attempt go nowhere: standard error keeps the first ones
// and zt's own line.
class QuietStandardError {
 public:
  explicit QuietStandardError(bool on) {
    if (!on) return;
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_saved = null < 0 ? -1 : fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (m_saved >= 0) dup2(null, 2);
    if (null >= 0) close(null);
  }
  ~QuietStandardError() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    dup2(m_saved, 2);
    close(m_saved);
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int m_saved = -1;
};

// Waits for every job to end.  On a terminal one line per job is redrawn
// in place; otherwise one line per job as it ends.  A farm that stops
// answering (a restart) is asked again, within the time-out.
int cmdWait(const Options& o, const std::vector<std::string>& texts, double every, int timeout) {
  std::vector<int> ids;
  for (const auto& text : texts) {
    ZtJobId id;
    if (!jobId(text, id)) return usageError("wait: not a job id: " + text);
    ids.push_back(id.id());
  }
  const bool tty = isatty(fileno(g_out)) != 0 && !o.json;
  const bool c = colour();
  const auto start = std::chrono::steady_clock::now();
  std::vector<bool> ended(ids.size(), false);
  std::vector<std::string> status(ids.size());
  bool drawn = false;
  bool allComplete = true;
  json result = json::array();
  std::vector<Tally> tallies(ids.size());
  bool unreachable = false;
  for (;;) {
    size_t left = 0;
    bool missed = false;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (ended[i]) continue;
      ZtJob job;
      const std::string what = "wait " + std::to_string(ids[i]);
      Found found;
      {
        QuietStandardError quiet(unreachable);
        found = findJob(ids[i], job);
      }
      if (found == Found::NoSuchJob) return usageError(what + ": no job " + std::to_string(ids[i]));
      // A farm that is not reached (restarting, say) is asked again until
      // the time-out; an error reply ends the wait.
      if (found == Found::Failed && zterror().integervalue() >= 0) return fail(what);
      if (found == Found::Failed) {
        missed = true;
        ++left;
        continue;
      }
      tallies[i] = tally(job);
      status[i] = job.status().value().str();
      if (!job.status().done()) {
        ++left;
        continue;
      }
      ended[i] = true;
      if (!job.status().complete()) allComplete = false;
      result.push_back({{"id", ids[i]}, {"status", status[i]}});
      if (!tty && !o.json) {
        std::fprintf(g_out, "job %d: %s\n", ids[i], status[i].c_str());
        std::fflush(g_out);
      }
    }
    if (missed != unreachable) {
      // Once when the farm goes, once when it is back.
      std::fprintf(stderr, missed ? "zt: wait: the farm does not answer; asking again every %g s\n"
                                  : "zt: wait: the farm answers again\n", every);
      std::fflush(stderr);
      unreachable = missed;
    }
    const long secs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    if (tty) {
      if (drawn) std::fprintf(g_out, "\033[%zuA", ids.size());
      for (size_t i = 0; i < ids.size(); ++i) {
        const int width = 30;
        // The bar fills with the items that ended; the failed ones are told.
        const Tally& t = tallies[i];
        const int itemsEnded = t.done + t.failed;
        const int filled = t.total ? itemsEnded * width / t.total : 0;
        const std::string failed = t.failed ? " (" + std::to_string(t.failed) + " failed)" : "";
        const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                                std::string(static_cast<size_t>(width - filled), '-');
        const char* on = !c ? "" : !ended[i] ? "\033[33m" : status[i] == "complete" ? "\033[32m" : "\033[31m";
        std::fprintf(g_out, "\r\033[Kjob %d [%s] %d/%d%s %ld:%02ld %s%s%s\n", ids[i], bar.c_str(), itemsEnded, t.total,
                     failed.c_str(), secs / 60, secs % 60, on, status[i].c_str(), *on ? "\033[0m" : "");
      }
      std::fflush(g_out);
      drawn = true;
    }
    if (left == 0) break;
    if (timeout > 0 && secs >= timeout) {
      // Each job not ended, as it was last seen: "blocked" is not "running".
      std::string which;
      for (size_t i = 0; i < ids.size(); ++i)
        if (!ended[i])
          which += (which.empty() ? "job " : ", job ") + std::to_string(ids[i]) + " " +
                   (status[i].empty() ? "not seen" : status[i]);
      if (unreachable)
        std::fprintf(stderr, "zt: wait: the farm did not answer, and jobs had not ended after %d s (%s)\n", timeout,
                     which.c_str());
      else
        std::fprintf(stderr, "zt: wait: not ended after %d s: %s\n", timeout, which.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(every * 1000)));
  }
  if (o.json) std::fprintf(g_out, "%s\n", result.dump(2).c_str());
  return allComplete ? 0 : 2;
}

// One word per job, as workflow tools (Snakemake's --cluster-status) read
// it: "running" while it is still to end, "success" once it completed,
// "failed" once it ended otherwise.
int cmdStatus(const Options& o, const std::vector<std::string>& texts) {
  json result = json::array();
  std::string lines;
  for (const auto& text : texts) {
    ZtJobId id;
    if (!jobId(text, id)) return usageError("status: not a job id: " + text);
    ZtJob job;
    if (!getJob("status " + text, id.id(), job)) return 1;
    const ZtStatus& st = job.status();
    const char* word = st.active() ? "running" : st.complete() ? "success" : "failed";
    result.push_back({{"id", id.id()}, {"status", word}, {"farm_status", st.value().str()}});
    lines += std::string(word) + "\n";
  }
  if (o.json) std::fprintf(g_out, "%s\n", result.dump().c_str());
  else std::fputs(lines.c_str(), g_out);
  return 0;
}

}  // namespace

void registerWait(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  struct WaitArgs {
    std::vector<std::string> ids;
    double every = 1;
    int timeout = 0;
  };
  auto a = std::make_shared<WaitArgs>();
  auto* wait = app.add_subcommand("wait", "wait until jobs end; exit 0 when all completed, 2 otherwise\n  example: zt wait 12 && echo done");
  wait->add_option("ID", a->ids, "job ids")->required();
  wait->add_option("--every", a->every, "seconds between looks")->capture_default_str()->check(CLI::Range(0.05, 3600.0));
  wait->add_option("--timeout", a->timeout,
                   "give up after this many seconds (exit 1; 0: never), also while the farm does not answer");
  out.push_back({wait, [&o, a] { return cmdWait(o, a->ids, a->every, a->timeout); }});
  auto ids = std::make_shared<std::vector<std::string>>();
  auto* status = app.add_subcommand(
      "status", "one word per job: running (still to end), success (complete) or failed, as "
                "Snakemake's --cluster-status reads it\n  example: zt status 12");
  status->add_option("ID", *ids, "job ids")->required();
  out.push_back({status, [&o, ids] { return cmdStatus(o, *ids); }});
}

}  // namespace zt_cli
