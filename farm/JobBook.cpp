// ztfarm's state machine of jobs, work items and instances (see JobBook.h).
#include "JobBook.h"

#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FarmInternal.h"
#include "common/farm/ZtHistory.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessageTags.h"
#include "utils/expression/ZtExpression.h"

using namespace farm;

// --- the primitives -------------------------------------------------------------

void JobBook::setJob(FarmJob& fj, int code, const std::string& what, const std::string& why) {
  Farm::Transaction change(m_farm);
  ZtJob& job = fj.job();
  const ZtStatus status(code);
  job.status(status);
  if (status.done()) {
    job.timecomplete(now());
    m_farm.m_jobDeadlines.erase(job.id());
  }
  m_farm.save(fj);
  if (!what.empty()) note(fj, what, why);
  change.commit();
}

void JobBook::setItem(FarmJob& fj, int k, int code, const std::string& what, const std::string& why) {
  ZtWork* w = fj.job().agenda().get(k);
  if (!w) return;
  Farm::Transaction change(m_farm);
  const ZtStatus status(code);
  countItem(fj, *w, status);
  w->status(status);
  if (status.done()) w->timecomplete(now());
  else if (status.pending()) w->timecomplete(ZtTime());
  m_farm.saveWork(fj, k);
  noteItem(fj, k, what.empty() ? w->status().value().str() : what, why);
  change.commit();
}

void JobBook::countItem(const FarmJob& fj, const ZtWork& w, const ZtStatus& to) {
  FarmCounters& c = m_farm.m_counters;
  const ZtStatus& from = w.status();
  const int at = now().unixvalue();
  if (to.running() && !from.running()) {
    ++c.itemsStarted;
    if (fj.job().timesubmit().value() != 0) c.itemWait.add(at - fj.job().timesubmit().unixvalue());
  } else if (to.done() && !from.done()) {
    ++c.itemsEnded;
    if (from.running() && w.timestart().value() != 0) c.itemRun.add(at - w.timestart().unixvalue());
  } else if (to.pending() && (from.failed() || from.killed())) {
    ++c.itemsRetried;
  }
}

void JobBook::setInstance(FarmJob& fj, int sub, int code) {
  ZtJob& job = fj.job();
  for (int k = 0; k < job.subjobs().length(); ++k) {
    ZtSubjob* s = job.subjobs().get(k);
    if (!s || (sub >= 0 && s->id() != sub) || !s->status().active()) continue;
    m_farm.touch(job.id());
    s->status(ZtStatus(code));
    if (ZtStatus(code).done()) s->timecomplete(now());
  }
}

void JobBook::note(FarmJob& fj, const std::string& what, const std::string& why) {
  const int id = fj.id();
  m_farm.history(id, ZtHistory::data(id, ZtString(what), ZtString(why)).str());
}

void JobBook::noteItem(FarmJob& fj, int k, const std::string& what, const std::string& why) {
  const int id = fj.id();
  m_farm.history(id, ZtHistory::data(id, fj.job().agenda().get(k)->name(), ZtString(what), ZtString(why)).str());
}

void JobBook::noteInstance(FarmJob& fj, int sub, const std::string& what, const std::string& why) {
  const int id = fj.id();
  m_farm.history(id, ZtHistory::data(id, sub, ZtString(what), ZtString(why)).str());
}

// --- transitions -------------------------------------------------------------------

ZtJob& JobBook::admit(ZtJob& in, int id, const std::map<std::string, int>& labels, const ZtString& user,
                      const std::string& how, std::string* refusal, Farm::Items items) {
  Farm::Transaction change(m_farm);
  // The items are taken from the submitted job rather than copied: a job
  // of many items would otherwise be held twice for a while.  A trial
  // leaves them where they are.
  ZtWorkList taken(std::move(in.agenda()));
  auto fj = std::make_unique<FarmJob>(std::make_unique<ZtJob>(in));
  ZtJob& job = fj->job();
  if (items == Farm::Items::Trial)
    in.agenda() = std::move(taken);
  else
    job.agenda() = std::move(taken);
  job.id(id);
  if (job.user().length() == 0) job.user(user);
  job.status(ZtStatus(ZT_STATUS_PENDING));
  job.timesubmit(now());
  // Its dependency, each job it names resolved to an id now.
  std::vector<std::string> notes, unknown;
  const std::unique_ptr<ZtExpression> waits =
      m_farm.resolveDependency(job.dependency().str(), labels, notes, refusal ? &unknown : nullptr);
  for (const std::string& label : unknown)
    *refusal += (refusal->empty() ? "its dependency names no job: " : ", ") + label;
  job.reason(ZtString());
  if (waits) {
    job.status(ZtStatus(ZT_STATUS_BLOCKED));
    m_farm.m_store.putWaits(id, Farm::dependencyText(*waits));
    fj->waits = Farm::compile(*waits, 0);
    job.reason(ZtString(m_farm.waitReason(*fj->waits)));
  }
  job.subjobs().clear();
  // A job without work items runs its command once.
  if (job.agenda().length() == 0) {
    ZtWork* w = new ZtWork;
    w->name(ZtString("1"));
    job.agenda().push(w);
  }
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (!w) {
      job.agenda().remove(k--);
      continue;
    }
    w->pid(id);
    w->id(k);
    w->status(ZtStatus(ZT_STATUS_PENDING));
  }
  job.todo(job.agenda().length());
  // Its own callbacks (from its type's callback file) belong to it.
  for (int k = 0; k < job.callbacks().length(); ++k) {
    ZtCallback* cb = job.callbacks().get(k);
    if (!cb) {
      job.callbacks().remove(k--);
      continue;
    }
    cb->pid(id);
    cb->id(k + 1);
    cb->count(0);
    cb->ready(ZtString("0"));
    if (cb->user().length() == 0) cb->user(job.user());
  }
  FarmJob& entered = *fj;
  std::unique_ptr<FarmJob>& place = m_farm.m_jobs[id];
  if (place) unindexLabel(id, place->label());
  place = std::move(fj);
  indexLabel(id, job.label().str());
  m_farm.save(entered);
  // Staged items are stored already (Farm::stageItems).
  if (items == Farm::Items::Whole)
    for (int k = 0; k < job.agenda().length(); ++k) m_farm.saveWork(entered, k);
  for (const std::string& n : notes) note(entered, "blocked", n);
  note(entered, "submitted", "by " + job.user().str() + how);
  // A submission logs its jobs once they are kept (see Farm::submit).
  if (!refusal)
    m_farm.outcome("job " + std::to_string(id) + " submitted: " + job.name().str() + ", " +
                   std::to_string(job.agenda().length()) + " item(s)");
  change.commit();
  return job;
}

void JobBook::requeueAfterRestart(FarmJob& fj) {
  Farm::Transaction change(m_farm);
  ZtJob& job = fj.job();
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (w && w->status().running())
      setItem(fj, k, ZT_STATUS_PENDING, "requeued", "ztfarm restarted while it ran");
    // A retry that was due waits its delay again from now.
    else if (w && job.status().active() && w->status().failed() && w->retry() > 0)
      dueRetry(fj, k);
  }
  setInstance(fj, -1, ZT_STATUS_KILLED);
  if (job.status().running())
    setJob(fj, ZT_STATUS_PENDING, "requeued", "ztfarm restarted while it ran");
  else if (m_farm.m_touched.count(job.id()))
    m_farm.save(fj);
  change.commit();
}

void JobBook::startItem(FarmJob& fj, int k, int sub) {
  ZtWork* w = fj.job().agenda().get(k);
  Farm::Transaction change(m_farm);
  w->subid(sub);
  w->host(ZtString(m_farm.m_host));
  w->timestart(now());
  setItem(fj, k, ZT_STATUS_RUNNING, "started", "instance " + std::to_string(sub));
  change.commit();
}

void JobBook::finishItem(FarmJob& fj, int k, const ZtWork& report, const std::string& cutShort) {
  ZtWork* w = fj.job().agenda().get(k);
  Farm::Transaction change(m_farm);
  w->seq(report.seq());
  w->result(report.result());
  const std::string why = "instance " + std::to_string(report.subid());
  if (!cutShort.empty()) {
    // Not a clean end, whatever its command answered: what it wrote is lost.
    failItem(fj, k, why + ", " + cutShort);
    fj.job().reason(ZtString("item " + w->name().str() + ": " + cutShort));
    m_farm.save(fj);
  } else if (report.status().failed()) {
    failItem(fj, k, why);
  } else {
    setItem(fj, k, report.status().integervalue(), "", why);
  }
  finishIfDone(fj);
  change.commit();
}

void JobBook::failItem(FarmJob& fj, int k, const std::string& why) {
  Farm::Transaction change(m_farm);
  setItem(fj, k, ZT_STATUS_FAILED, "", why);
  const ZtWork* w = fj.job().agenda().get(k);
  if (w && w->retry() > 0) dueRetry(fj, k);
  change.commit();
}

void JobBook::itemOverran(FarmJob& fj, int k, int sub, const std::string& why) {
  ZtWork* w = fj.job().agenda().get(k);
  if (!w) return;
  Farm::Transaction change(m_farm);
  ++m_farm.m_counters.itemsTimedOut;
  w->result(ZtString(why));
  setItem(fj, k, ZT_STATUS_FAILED, "", why);
  if (w->retry() > 0) dueRetry(fj, k);
  setInstance(fj, sub, ZT_STATUS_FAILED);
  m_farm.save(fj);
  finishIfDone(fj);
  change.commit();
}

void JobBook::jobOverran(FarmJob& fj, const std::string& why) {
  Farm::Transaction change(m_farm);
  ZtJob& job = fj.job();
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (!w || !(w->status().active() || awaitsRetry(fj, k))) continue;
    // Quietly, however many: the job's own line says why.
    if (w->status().running() || w->status().suspended()) w->result(ZtString(why));
    w->status(ZtStatus(ZT_STATUS_FAILED));
    w->timecomplete(now());
    m_farm.saveWork(fj, k);
  }
  setInstance(fj, -1, ZT_STATUS_FAILED);
  if (fj.held) m_farm.hold(fj, false);
  fj.job().reason(ZtString(why));
  setJob(fj, ZT_STATUS_FAILED, "failed", why);
  change.commit();
}

void JobBook::dueRetry(FarmJob& fj, int k) {
  const ZtWork* w = fj.job().agenda().get(k);
  const int delay = std::max(0, w->retrydelay());
  m_retries[{fj.id(), k}] = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
}

bool JobBook::awaitsRetry(const FarmJob& fj, int k) const {
  const ZtWork* w = fj.job().agenda().get(k);
  return w && w->status().failed() && w->retry() > 0 && m_retries.count({fj.id(), k});
}

void JobBook::retryDue() {
  if (m_retries.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  for (auto it = m_retries.begin(); it != m_retries.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    const auto [id, k] = it->first;
    it = m_retries.erase(it);
    auto found = m_farm.m_jobs.find(id);
    if (found == m_farm.m_jobs.end()) continue;
    FarmJob& fj = *found->second;
    ZtWork* w = fj.job().agenda().get(k);
    // Retried, killed or ended by request meanwhile: nothing is due.
    if (!w || !w->status().failed() || w->retry() <= 0 || !fj.job().status().active()) continue;
    Farm::Transaction change(m_farm);
    const int left = w->retry() - 1;
    w->retry(left);
    w->count(w->count() + 1);
    setItem(fj, k, ZT_STATUS_PENDING, "retried",
            "automatically after " + std::to_string(std::max(0, w->retrydelay())) + " s, " +
                std::to_string(left) + " retr" + (left == 1 ? "y" : "ies") + " left");
    // Not kept: the item is failed with its retries as before, and due again soon.
    if (!change.commit()) m_retries[{id, k}] = now + std::chrono::seconds(1);
  }
}

void JobBook::failPending(FarmJob& fj, const std::string& why) {
  Farm::Transaction change(m_farm);
  ZtJob& job = fj.job();
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (w && w->status().pending()) {
      // Quietly, however many: the job's own line says why.
      w->status(ZtStatus(ZT_STATUS_FAILED));
      w->timecomplete(now());
      m_farm.saveWork(fj, k);
    }
  }
  note(fj, "failed", why);
  change.commit();
}

void JobBook::startInstance(FarmJob& fj, int sub, int pid) {
  Farm::Transaction change(m_farm);
  ZtJob& job = fj.job();
  ZtSubjob* s = new ZtSubjob;
  s->id(sub);
  s->pid(job.id());
  s->host(ZtString(m_farm.m_host));
  s->status(ZtStatus(ZT_STATUS_RUNNING));
  s->timestart(now());
  job.subjobs().push(s);
  if (job.status().pending()) {
    if (job.timestart().value() == 0) job.timestart(now());
    setJob(fj, ZT_STATUS_RUNNING, "running", "on " + m_farm.m_host);
  }
  noteInstance(fj, sub, "started", "process " + std::to_string(pid));
  m_farm.save(fj);
  change.commit();
}

void JobBook::endInstance(FarmJob& fj, int sub, bool ended, bool ok, bool stopped, bool tookWork,
                          const std::string& endedWhy) {
  Farm::Transaction change(m_farm);
  ZtJob& job = fj.job();
  const int id = job.id();
  if (ended) {
    // Ended by a command or a time limit, which has seen to its items and
    // its instance.
    noteInstance(fj, sub, "ended", endedWhy.empty() ? "by request" : endedWhy);
  } else {
    setInstance(fj, sub, ok ? ZT_STATUS_COMPLETE : ZT_STATUS_FAILED);
    // Items the process left running failed with it.
    for (int k = 0; k < job.agenda().length(); ++k) {
      const ZtWork* w = job.agenda().get(k);
      if (!w || !(w->status().running() || (stopped && w->status().suspended())) || w->subid() != sub) continue;
      const std::string cutShort = m_farm.outputCutShort(id, k);
      failItem(fj, k, "its job process ended" + (cutShort.empty() ? "" : ", " + cutShort));
      if (!cutShort.empty()) job.reason(ZtString("item " + w->name().str() + ": " + cutShort));
    }
    noteInstance(fj, sub, "ended", ok ? "exit status 0" : "abnormally");
    // A job process that cannot even take work is not started over and over.
    if (!ok && !tookWork && ++fj.badStarts >= Farm::kMaxBadStarts) {
      failPending(fj, std::to_string(Farm::kMaxBadStarts) + " job processes in a row ended before taking work");
      m_farm.outcome("job " + std::to_string(id) + ": its job processes keep failing");
      fj.badStarts = 0;
    }
  }
  // Its last job process gone, a job with items left waits for the next.
  if (fj.live == 0 && job.status().running()) setJob(fj, ZT_STATUS_PENDING, "", "");
  m_farm.save(fj);
  finishIfDone(fj);
  change.commit();
}

void JobBook::end(FarmJob& fj, int code) {
  Farm::Transaction change(m_farm);
  m_farm.endInstances(fj, -1);
  ZtJob& job = fj.job();
  const ZtStatus status(code);
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (w && w->status().active()) {
      // Quietly: the job's own line says why.
      w->status(status);
      w->timecomplete(now());
      m_farm.saveWork(fj, k);
    }
  }
  setInstance(fj, -1, code);
  if (fj.held) m_farm.hold(fj, false);
  setJob(fj, code, status.value().str(), "by request");
  m_farm.outcome("job " + std::to_string(job.id()) + " " + status.value().str() + " by request");
  change.commit();
}

void JobBook::finishIfDone(FarmJob& fj) {
  ZtJob& job = fj.job();
  if (!(job.status().pending() || job.status().running())) return;
  int failed = 0, total = 0;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (!w) continue;
    if (w->status().active() || awaitsRetry(fj, k)) return;
    ++total;
    if (!w->status().complete()) ++failed;
  }
  // A job whose every item completed has nothing left to explain.
  if (!failed) job.reason(ZtString());
  const std::string items = std::to_string(total) + (total == 1 ? " item" : " items");
  const std::string why = failed ? std::to_string(failed) + " of " + items + " did not complete"
                          : total == 0 ? "it has no items"
                          : total == 1 ? "its one item completed"
                                       : "all " + items + " completed";
  Farm::Transaction change(m_farm);
  setJob(fj, failed ? ZT_STATUS_FAILED : ZT_STATUS_COMPLETE, ZtStatus(failed ? ZT_STATUS_FAILED : ZT_STATUS_COMPLETE).value().str(),
         why);
  m_farm.outcome("job " + std::to_string(job.id()) + ": " + job.status().value().str());
  change.commit();
}

void JobBook::reopen(FarmJob& fj) {
  ZtJob& job = fj.job();
  if (!job.status().done()) return;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (w && w->status().active()) {
      job.timecomplete(ZtTime());
      // Why it ended no longer holds; why a blocked job waits is looked at anew.
      const int to = m_farm.queuedStatus(fj);
      if (to == ZT_STATUS_PENDING) job.reason(ZtString());
      setJob(fj, to, "", "");
      return;
    }
  }
}

void JobBook::retryItem(FarmJob& fj, int k) {
  ZtWork* w = fj.job().agenda().get(k);
  w->count(w->count() + 1);
  setItem(fj, k, ZT_STATUS_PENDING, "retried", "by request");
}

void JobBook::requeueItem(FarmJob& fj, int k, const char* what) {
  setItem(fj, k, ZT_STATUS_PENDING, what, "by request");
}

void JobBook::retireItem(FarmJob& fj, int k) {
  setItem(fj, k, ZT_STATUS_KILLED, "retired", "killed before it started");
}

void JobBook::dependencyMet(FarmJob& fj) {
  Farm::Transaction change(m_farm);
  fj.job().reason(ZtString());
  setJob(fj, ZT_STATUS_PENDING, "unblocked", "its dependency is met");
  change.commit();
}

void JobBook::waitReasonChanged(FarmJob& fj, const std::string& reason) {
  Farm::Transaction change(m_farm);
  fj.job().reason(ZtString(reason));
  m_farm.save(fj);
  if (Farm::neverMet(reason)) note(fj, "blocked", reason);
  change.commit();
}

int JobBook::remove(int id) {
  auto it = m_farm.m_jobs.find(id);
  if (it == m_farm.m_jobs.end()) return 0;
  Farm::Transaction change(m_farm);
  FarmJob& fj = *it->second;
  if (fj.status().active()) end(fj, ZT_STATUS_KILLED);
  m_farm.touch(id);
  const int rows = 1 + fj.items();
  m_farm.m_store.removeJob(id);
  auto& starts = m_farm.m_fullAtStart;
  starts.erase(starts.lower_bound({id, 0}), starts.lower_bound({id + 1, 0}));
  m_farm.outcome("job " + std::to_string(id) + " removed");
  unindexLabel(id, fj.label());
  m_farm.m_jobs.erase(it);
  change.commit();
  return rows;
}

int JobBook::labelled(const std::string& label) const {
  auto it = m_labels.find(label);
  return it == m_labels.end() || it->second.empty() ? 0 : *it->second.rbegin();
}

void JobBook::indexLabel(int id, const std::string& label) { m_labels[label].insert(id); }

void JobBook::unindexLabel(int id, const std::string& label) {
  auto it = m_labels.find(label);
  if (it == m_labels.end()) return;
  it->second.erase(id);
  if (it->second.empty()) m_labels.erase(it);
}

int JobBook::expire(int keepDays) {
  if (keepDays <= 0) return 0;
  // Library seconds; an ended job without an end time counts from its submission.
  const long long cutoff = static_cast<long long>(now().value()) - 86400LL * keepDays;
  std::vector<int> old;
  for (const auto& e : m_farm.m_jobs) {
    const FarmJob& job = *e.second;
    if (!job.status().done()) continue;
    const int at = job.timecomplete() != 0 ? job.timecomplete() : job.timesubmit();
    if (at != 0 && at < cutoff) old.push_back(e.first);
  }
  if (old.empty()) return 0;
  Farm::Transaction change(m_farm);
  int rows = 0;
  for (int id : old) rows += remove(id);
  if (!change.commit()) return 0;
  logLine("removed " + std::to_string(old.size()) + " job(s) that ended more than " +
          std::to_string(keepDays) + " day(s) ago");
  m_farm.largeChange(rows);
  m_farm.m_trimDue = true;
  return static_cast<int>(old.size());
}

// --- the job commands ---------------------------------------------------------------

int JobBook::jobCommand(int action, FarmJob& fj, const Farm::Change& change) {
  static const std::map<int, JobTransition> kJobCommands = {
      {ZT_COMMAND_KILL_JOB, &JobBook::killJob},
      {ZT_COMMAND_FAIL_JOB, &JobBook::failJob},
      {ZT_COMMAND_MODIFY_JOB, &JobBook::modifyJob},
      {ZT_COMMAND_BUMP_JOB, &JobBook::bumpJob},
      {ZT_COMMAND_SUSPEND_JOB, &JobBook::suspendJob},
      {ZT_COMMAND_RESUME_JOB, &JobBook::resumeJob},
      {ZT_COMMAND_RETRY_JOB, &JobBook::retryJob},
      {ZT_COMMAND_INTERRUPT_JOB, &JobBook::interruptJob},
      {ZT_COMMAND_REQUEUE_JOB, &JobBook::requeueJob},
      {ZT_COMMAND_PREEMPT_JOB, &JobBook::preemptJob},
      {ZT_COMMAND_BLOCK_JOB, &JobBook::blockJob},
      {ZT_COMMAND_UNBLOCK_JOB, &JobBook::unblockJob},
      {ZT_COMMAND_RESUBMIT_JOB, &JobBook::resubmitJob},
      {ZT_COMMAND_SHOVE_JOB, &JobBook::shoveJob},
      {ZT_COMMAND_RETIRE_JOB, &JobBook::retireJob},
      {ZT_COMMAND_RESET_JOB, &JobBook::resetJob},
  };
  auto it = kJobCommands.find(action);
  if (it == kJobCommands.end()) return -1;
  Farm::Transaction guard(m_farm);
  const int touched = (this->*it->second)(fj, change);
  guard.commit();
  return touched;
}

int JobBook::killJob(FarmJob& fj, const Farm::Change&) {
  if (!fj.job().status().active()) return 0;
  end(fj, ZT_STATUS_KILLED);
  return fj.id();
}

int JobBook::failJob(FarmJob& fj, const Farm::Change&) {
  if (!fj.job().status().active()) return 0;
  end(fj, ZT_STATUS_FAILED);
  return fj.id();
}

int JobBook::modifyJob(FarmJob& fj, const Farm::Change& change) {
  ZtJob& job = fj.job();
  std::string list;
  const ZtJob& from = change.modify->job();
  for (const std::string& f : change.fields) {
    if (f == "priority") job.priority(from.priority());
    if (f == "name") job.name(from.name());
    if (f == "label") {
      unindexLabel(job.id(), job.label().str());
      job.label(from.label());
      indexLabel(job.id(), job.label().str());
    }
    if (f == "kind") job.kind(from.kind());
    if (f == "cluster") job.cluster(from.cluster());
    list += (list.empty() ? "" : ", ") + f;
  }
  m_farm.save(fj);
  note(fj, "modified", list);
  return job.id();
}

int JobBook::bumpJob(FarmJob& fj, const Farm::Change& change) {
  // Before (top) or after (bottom) every other job still to run.
  ZtJob& job = fj.job();
  const bool top = change.direction == 1;
  int edge = top ? kNoPriority : 0;
  for (auto& e : m_farm.m_jobs) {
    if (e.first == job.id() || !e.second->status().active()) continue;
    const int p = runOrder(*e.second);
    edge = top ? std::min(edge, p) : std::max(edge, p);
  }
  job.priority(top ? std::max(0, edge - 1) : edge + 1);
  m_farm.save(fj);
  note(fj, "bumped", (top ? "top, priority " : "bottom, priority ") + std::to_string(job.priority()));
  return job.id();
}

int JobBook::suspendJob(FarmJob& fj, const Farm::Change&) {
  const ZtStatus& st = fj.job().status();
  if (!(st.pending() || st.running() || st.blocked())) return 0;
  setJob(fj, ZT_STATUS_SUSPENDED, "suspended", "by request");
  return fj.id();
}

int JobBook::resumeJob(FarmJob& fj, const Farm::Change&) {
  if (!fj.job().status().suspended()) return 0;
  setJob(fj, fj.live > 0 ? ZT_STATUS_RUNNING : m_farm.queuedStatus(fj), "resumed", "by request");
  return fj.id();
}

int JobBook::retryJob(FarmJob& fj, const Farm::Change&) {
  bool any = false;
  for (int k = 0; k < fj.job().agenda().length(); ++k) {
    const ZtWork* w = fj.job().agenda().get(k);
    if (!w || !(w->status().failed() || w->status().killed())) continue;
    retryItem(fj, k);
    any = true;
  }
  if (!any) return 0;
  reopen(fj);
  return fj.id();
}

int JobBook::interruptJob(FarmJob& fj, const Farm::Change&) {
  if (!fj.job().status().active()) return 0;
  return requeueRunning(fj, false);
}

int JobBook::requeueJob(FarmJob& fj, const Farm::Change&) { return requeueRunning(fj, true); }

int JobBook::requeueRunning(FarmJob& fj, bool failedToo) {
  // interrupt: the items that run now go back to the queue; requeue:
  // those, and the failed and killed ones, of an active or ended job.
  ZtJob& job = fj.job();
  bool any = false;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (!w) continue;
    const bool again = w->status().running() || m_farm.itemStopped(*w) ||
                       (failedToo && (w->status().failed() || w->status().killed()));
    if (!again) continue;
    requeueItem(fj, k, failedToo ? "requeued" : "interrupted");
    any = true;
  }
  if (!any) return 0;
  m_farm.endInstances(fj, -1);
  job.timecomplete(ZtTime());
  setJob(fj, job.status().suspended() ? ZT_STATUS_SUSPENDED : m_farm.queuedStatus(fj),
         failedToo ? "requeued" : "interrupted", "by request");
  return job.id();
}

int JobBook::preemptJob(FarmJob& fj, const Farm::Change&) {
  // Its job processes end once their items are done; the job waits in
  // the queue again.
  if (!fj.job().status().active()) return 0;
  const int n = m_farm.preemptInstances(fj, -1);
  if (n == 0) return 0;
  note(fj, "preempted", std::to_string(n) + " job process(es) end after their current item");
  return fj.id();
}

int JobBook::blockJob(FarmJob& fj, const Farm::Change&) {
  if (!fj.job().status().active() || fj.held) return 0;
  m_farm.hold(fj, true);
  m_farm.preemptInstances(fj, -1);
  fj.job().reason(ZtString("blocked by request"));
  setJob(fj, ZT_STATUS_BLOCKED, "blocked", "by request");
  return fj.id();
}

int JobBook::unblockJob(FarmJob& fj, const Farm::Change&) {
  // What it waited for, by request or by its dependency, is dropped.
  if (!fj.job().status().blocked()) return 0;
  const int id = fj.id();
  if (fj.held) m_farm.hold(fj, false);
  if (fj.waits) {
    fj.waits.reset();
    m_farm.touch(id);
    m_farm.m_store.putWaits(id, "");
  }
  fj.job().reason(ZtString());
  setJob(fj, fj.live > 0 ? ZT_STATUS_RUNNING : ZT_STATUS_PENDING, "unblocked", "by request");
  return id;
}

int JobBook::resubmitJob(FarmJob& fj, const Farm::Change& change) { return m_farm.resubmit(fj, change.by); }

int JobBook::shoveJob(FarmJob& fj, const Farm::Change&) {
  // One job process more, beyond the slots.
  const ZtStatus& st = fj.job().status();
  if (!(st.pending() || st.running()) || fj.live >= countStatus(fj.job(), ZT_STATUS_PENDING)) return 0;
  if (!m_farm.spawn(fj)) return 0;
  note(fj, "shoved", "one job process beyond the " + std::to_string(m_farm.m_options.slots) + " slot(s)");
  return fj.id();
}

int JobBook::retireJob(FarmJob& fj, const Farm::Change&) {
  // The items not started are killed; those that run finish.
  ZtJob& job = fj.job();
  const ZtStatus st = job.status();
  if (!st.active()) return 0;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (w && (w->status().active() || awaitsRetry(fj, k)) && !w->status().running() && !m_farm.itemStopped(*w))
      retireItem(fj, k);
  }
  if (fj.held) m_farm.hold(fj, false);
  const int to = st.pending() || st.running() ? st.integervalue()
                                               : fj.live > 0 ? ZT_STATUS_RUNNING : ZT_STATUS_PENDING;
  setJob(fj, to, "retired", "by request");
  finishIfDone(fj);
  return job.id();
}

int JobBook::resetJob(FarmJob& fj, const Farm::Change&) {
  // From the start: every item waits again, its tries forgotten.
  ZtJob& job = fj.job();
  m_farm.endInstances(fj, -1);
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (!w) continue;
    w->status(ZtStatus(ZT_STATUS_PENDING));
    w->subid(-1);
    w->count(0);
    w->seq(0);
    w->result(ZtString());
    w->timestart(ZtTime());
    w->timecomplete(ZtTime());
    m_farm.saveWork(fj, k);
  }
  job.timestart(ZtTime());
  job.timecomplete(ZtTime());
  setJob(fj, m_farm.queuedStatus(fj), "reset", "by request");
  return job.id();
}

// --- the work commands --------------------------------------------------------------

bool JobBook::workCommand(int action, FarmJob& fj, int k) {
  static const std::map<int, WorkTransition> kWorkCommands = {
      {ZT_COMMAND_RETRY_WORK, &JobBook::retryWork},
      {ZT_COMMAND_KILL_WORK, &JobBook::killWork},
      {ZT_COMMAND_REQUEUE_WORK, &JobBook::requeueWork},
      {ZT_COMMAND_COMPLETE_WORK, &JobBook::completeWork},
      {ZT_COMMAND_INTERRUPT_WORK, &JobBook::interruptWork},
      {ZT_COMMAND_PREEMPT_WORK, &JobBook::preemptWork},
      {ZT_COMMAND_BLOCK_WORK, &JobBook::blockWork},
      {ZT_COMMAND_UNBLOCK_WORK, &JobBook::unblockWork},
      {ZT_COMMAND_SUSPEND_WORK, &JobBook::suspendWork},
      {ZT_COMMAND_RESUME_WORK, &JobBook::resumeWork},
      {ZT_COMMAND_RETIRE_WORK, &JobBook::retireWork},
  };
  auto it = kWorkCommands.find(action);
  if (it == kWorkCommands.end() || !fj.job().agenda().get(k)) return false;
  Farm::Transaction guard(m_farm);
  const bool touched = (this->*it->second)(fj, k);
  guard.commit();
  return touched;
}

bool JobBook::retryWork(FarmJob& fj, int k) {
  const ZtStatus st = fj.job().agenda().get(k)->status();
  if (!(st.failed() || st.killed())) return false;
  retryItem(fj, k);
  return true;
}

bool JobBook::endItemAs(FarmJob& fj, int k, int code) {
  const ZtWork& w = *fj.job().agenda().get(k);
  if (w.status().integervalue() == code) return false;
  m_farm.stopItem(w);
  setItem(fj, k, code, "", "by request");
  return true;
}

bool JobBook::killWork(FarmJob& fj, int k) {
  // What ended already (complete, failed, killed) stays as it ended; an
  // item that waits for an automatic retry is not run again.
  if (!fj.job().agenda().get(k)->status().active() && !awaitsRetry(fj, k)) return false;
  return endItemAs(fj, k, ZT_STATUS_KILLED);
}

bool JobBook::requeueWork(FarmJob& fj, int k) { return endItemAs(fj, k, ZT_STATUS_PENDING); }

bool JobBook::completeWork(FarmJob& fj, int k) { return endItemAs(fj, k, ZT_STATUS_COMPLETE); }

bool JobBook::interruptWork(FarmJob& fj, int k) {
  // Its job process ends at once; the item waits for another.
  const ZtWork& w = *fj.job().agenda().get(k);
  if (!w.status().running() && !m_farm.itemStopped(w)) return false;
  m_farm.stopItem(w);
  requeueItem(fj, k, "interrupted");
  return true;
}

bool JobBook::preemptWork(FarmJob& fj, int k) {
  // Its job process ends once the item is done.
  const ZtWork& w = *fj.job().agenda().get(k);
  if (!w.status().running() || m_farm.preemptInstances(fj, w.subid()) == 0) return false;
  noteItem(fj, k, "preempted", "its job process ends after it");
  return true;
}

bool JobBook::blockWork(FarmJob& fj, int k) {
  if (!fj.job().agenda().get(k)->status().pending()) return false;
  setItem(fj, k, ZT_STATUS_BLOCKED, "", "by request");
  return true;
}

bool JobBook::unblockWork(FarmJob& fj, int k) {
  if (!fj.job().agenda().get(k)->status().blocked()) return false;
  setItem(fj, k, ZT_STATUS_PENDING, "", "unblocked by request");
  return true;
}

bool JobBook::suspendWork(FarmJob& fj, int k) {
  // A waiting item is not handed out; a running one's job process (and
  // what it runs) is stopped where it stands.
  const ZtWork& w = *fj.job().agenda().get(k);
  if (w.status().pending()) {
    setItem(fj, k, ZT_STATUS_SUSPENDED, "", "by request");
    return true;
  }
  if (!w.status().running()) return false;
  for (auto& e : m_farm.m_instances) {
    if (e.second.job != fj.id() || e.second.sub != w.subid()) continue;
    m_farm.signalJobProcess(e.first, SIGSTOP);
    e.second.stopped = true;
    e.second.stoppedAt = std::chrono::steady_clock::now();
    setItem(fj, k, ZT_STATUS_SUSPENDED, "", "its job process stopped, by request");
    return true;
  }
  return false;
}

bool JobBook::resumeWork(FarmJob& fj, int k) {
  const ZtWork& w = *fj.job().agenda().get(k);
  if (!w.status().suspended()) return false;
  if (!m_farm.itemStopped(w)) {
    setItem(fj, k, ZT_STATUS_PENDING, "", "resumed by request");
    return true;
  }
  for (auto& e : m_farm.m_instances) {
    if (e.second.job != fj.id() || e.second.sub != w.subid()) continue;
    m_farm.signalJobProcess(e.first, SIGCONT);
    e.second.stopped = false;
    // Its item's time limit does not count the time it was stopped.
    e.second.itemDeadline += std::chrono::steady_clock::now() - e.second.stoppedAt;
  }
  setItem(fj, k, ZT_STATUS_RUNNING, "", "its job process continues, by request");
  return true;
}

bool JobBook::retireWork(FarmJob& fj, int k) {
  // Not started: killed; running: its job process ends after it.
  const ZtWork& w = *fj.job().agenda().get(k);
  const ZtStatus st = w.status();
  if ((st.active() || awaitsRetry(fj, k)) && !st.running() && !m_farm.itemStopped(w)) {
    retireItem(fj, k);
    return true;
  }
  if (!st.running() || m_farm.preemptInstances(fj, w.subid()) == 0) return false;
  noteItem(fj, k, "retired", "its job process ends after it");
  return true;
}
