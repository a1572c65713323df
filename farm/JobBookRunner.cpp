// The job book's transitions for work that a runner (a cluster's scheduler)
// runs: what each poll saw of an item goes into its work record as a local
// job process's report would (see JobBook.h).
#include <algorithm>
#include <string>

#include "FarmCommon.h"
#include "FarmListing.h"
#include "Executor.h"
#include "FarmCounters.h"
#include "JobBook.h"
#include "JobTable.h"
#include "common/farm/ZtHistory.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtWork.h"

using namespace farm;

namespace job_book_runner {
namespace {

// A Unix time as the library's; now when not known.
ZtTime fromUnix(std::int64_t seconds) {
  if (seconds <= 0 || seconds > 0x7fffffff) return now();
  ZtTime t;
  t.unixvalue(static_cast<int>(seconds));
  return t;
}

}  // namespace
}  // namespace job_book_runner

void JobBook::runnerStarted(FarmJob& fj, int k, std::int64_t start, const std::string& node,
                            const std::string& why) {
  ZtWork* w = fj.job().agenda().get(k);
  if (!w) return;
  JobTable::Transaction change(m_table);
  w->subid(-1);
  if (!node.empty()) w->host(ZtString(node));
  const ZtTime when = job_book_runner::fromUnix(start);
  w->timestart(when);
  w->status(ZtStatus(ZT_STATUS_RUNNING));
  m_table.saveWork(fj, k);
  m_table.history(fj.id(), ZtHistory::data(fj.id(), w->name(), ZtString("started"), ZtString(why), when).str());
  change.commit();
}

void JobBook::runnerOnHost(FarmJob& fj, int k, const std::string& node) {
  ZtWork* w = fj.job().agenda().get(k);
  if (!w || node.empty()) return;
  JobTable::Transaction change(m_table);
  w->host(ZtString(node));
  m_table.saveWork(fj, k);
  change.commit();
}

void JobBook::runnerEnded(FarmJob& fj, int k, const WorkStatus& s, const std::string& why) {
  ZtWork* w = fj.job().agenda().get(k);
  if (!w) return;
  JobTable::Transaction change(m_table);
  // The runner made the retries itself: each try beyond the first is one
  // of the item's retries used up.
  const int extra = std::max(0, s.tries - 1);
  if (extra > 0) {
    w->count(w->count() + extra);
    w->retry(std::max(0, w->retry() - extra));
    noteItem(fj, k, "retried", std::to_string(extra) + " time(s), " + why);
  }
  if (s.start > 0) w->timestart(job_book_runner::fromUnix(s.start));
  if (s.exitStatus >= 0) {
    const std::int64_t seconds = s.start > 0 && s.end >= s.start ? s.end - s.start : 0;
    w->result(ZtString("exit=" + std::to_string(s.exitStatus) + " seconds=" + std::to_string(seconds)));
  }
  const int code = s.state == WorkStatus::Complete ? ZT_STATUS_COMPLETE
                   : s.state == WorkStatus::Killed ? ZT_STATUS_KILLED
                                                   : ZT_STATUS_FAILED;
  // Slurm's own word for an item it ended that its command's exit status
  // does not explain, kept with the item's line.
  const bool unexplained = code == ZT_STATUS_KILLED || (code == ZT_STATUS_FAILED && s.exitStatus <= 0);
  const std::string slurmWhy = unexplained && !s.reason.empty() ? ": " + s.reason : "";
  setItem(fj, k, code, "",
          why + slurmWhy + (s.exitStatus >= 0 ? ", exit status " + std::to_string(s.exitStatus) : std::string()));
  // Failed although its command exited 0: the job says why, or nothing would.
  if (code == ZT_STATUS_FAILED && s.exitStatus == 0) {
    fj.job().reason(ZtString("item " + w->name().str() + ": its command exited 0, but it was failed " + why +
                             slurmWhy));
    m_table.save(fj);
  }
  if (s.end > 0) {
    w->timecomplete(job_book_runner::fromUnix(s.end));
    m_table.saveWork(fj, k);
  }
  finishIfDone(fj);
  change.commit();
}

void JobBook::runnerRequeued(FarmJob& fj, int k, const std::string& why) {
  setItem(fj, k, ZT_STATUS_PENDING, "requeued", why);
}

void JobBook::runnerLost(FarmJob& fj, int k, const std::string& why) {
  JobTable::Transaction change(m_table);
  // The item's line names the status it ends with, as every other end's
  // does; that it was lost is why.
  setItem(fj, k, ZT_STATUS_FAILED, "", "lost: " + why);
  finishIfDone(fj);
  change.commit();
}

void JobBook::runnerOverran(FarmJob& fj, int k, const std::string& why) {
  ZtWork* w = fj.job().agenda().get(k);
  if (!w) return;
  JobTable::Transaction change(m_table);
  ++m_executor.counters().itemsTimedOut;
  w->result(ZtString(why));
  setItem(fj, k, ZT_STATUS_FAILED, "", why);
  if (w->retry() > 0) {
    const int left = w->retry() - 1;
    w->retry(left);
    w->count(w->count() + 1);
    setItem(fj, k, ZT_STATUS_PENDING, "retried",
            "automatically, " + std::to_string(left) + " retr" + (left == 1 ? "y" : "ies") + " left");
  }
  finishIfDone(fj);
  change.commit();
}

void JobBook::runnerWaits(FarmJob& fj, const std::string& reason) {
  // Only a job that waits as a whole says why; a blocked one says what
  // it waits for already.
  const std::string want = fj.status().pending() ? reason : std::string();
  const std::string has = fj.reason();
  if (want == has || (want.empty() && has.rfind("waits in ", 0) != 0)) return;
  JobTable::Transaction change(m_table);
  fj.job().reason(ZtString(want));
  m_table.save(fj);
  change.commit();
}

void JobBook::runnerJobState(FarmJob& fj, const std::string& where) {
  ZtJob& job = fj.job();
  const bool pending = job.status().pending(), running = job.status().running();
  if (!pending && !running) return;
  const bool any = countStatus(job, ZT_STATUS_RUNNING) > 0;
  if (pending && any) {
    JobTable::Transaction change(m_table);
    if (job.timestart().value() == 0) job.timestart(now());
    setJob(fj, ZT_STATUS_RUNNING, "running", where);
    if (change.commit()) m_executor.armJobLimit(fj, false);
  } else if (running && !any) {
    setJob(fj, ZT_STATUS_PENDING, "", "");
  }
}
