// ztfarm's state machine of jobs, work items and instances (see JobBook.h).
#include "JobBook.h"

#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Executor.h"
#include "FarmCounters.h"
#include "FarmCommon.h"
#include "FarmListing.h"
#include "JobTable.h"
#include "common/farm/ZtHistory.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtEvent.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessageTags.h"
#include "utils/expression/ZtExpression.h"

using namespace farm;

// --- the primitives -------------------------------------------------------------

void JobBook::setJob(FarmJob& fj, int code, const std::string& what, const std::string& why) {
  // Opens a transaction so the new status, the end time, the saved row and the history note are
  // kept together or not at all.
  JobTable::Transaction change(m_table);
  ZtJob& job = fj.job();
  const ZtStatus status(code);
  job.status(status);
  // Only a done status stamps the end time and tells the executor the job ended; a status that is
  // not done leaves timecomplete as it was, so callers that reopen a job clear it themselves.
  if (status.done()) {
    job.timecomplete(now());
    m_executor.jobEnded(job.id());
  }
  m_table.save(fj);
  // An empty what records nothing in the history, so callers passing "" (endInstance, reopen)
  // change the status silently.
  if (!what.empty()) note(fj, what, why);
  change.commit();
}

void JobBook::setItem(FarmJob& fj, int k, int code, const std::string& what, const std::string& why) {
  ZtWork* w = fj.job().agenda().get(k);
  // An index that names no item is ignored, before any transaction is opened.
  if (!w) return;
  JobTable::Transaction change(m_table);
  const ZtStatus status(code);
  // countItem compares the item's current status with the new one, so it must run before
  // w->status() overwrites it.
  countItem(fj, *w, status);
  w->status(status);
  // A done item gets its end time; a pending one has it cleared so a requeued or retried item does
  // not show its last end; running, blocked and suspended keep whatever time they had.
  if (status.done()) w->timecomplete(now());
  else if (status.pending()) w->timecomplete(ZtTime());
  m_table.saveWork(fj, k);
  // Without a what of its own, the item's history line names its new status.
  noteItem(fj, k, what.empty() ? w->status().value().str() : what, why);
  change.commit();
}

// Counts only on the edge between statuses. Example: a job submitted at 100 whose item starts at
// 160 adds 60 to itemWait; if that item ends at 200 after starting at 160, itemRun gets 40. A zero
// time value means unset and adds nothing.
void JobBook::countItem(const FarmJob& fj, const ZtWork& w, const ZtStatus& to) {
  FarmCounters& c = m_executor.counters();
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

// A sub of -1 means every instance of the job; only active instances change, so one that ended
// keeps its end. The job is marked touched but not saved: callers save it, or check touched() as
// requeueAfterRestart does.
void JobBook::setInstance(FarmJob& fj, int sub, int code) {
  ZtJob& job = fj.job();
  for (int k = 0; k < job.subjobs().length(); ++k) {
    ZtSubjob* s = job.subjobs().get(k);
    if (!s || (sub >= 0 && s->id() != sub) || !s->status().active()) continue;
    m_table.touch(job.id());
    s->status(ZtStatus(code));
    if (ZtStatus(code).done()) s->timecomplete(now());
  }
}

// The three note methods write history at job, item and instance level; noteItem expects k to name
// an existing item, since it reads its name.
void JobBook::note(FarmJob& fj, const std::string& what, const std::string& why) {
  const int id = fj.id();
  m_table.history(id, ZtHistory::data(id, ZtString(what), ZtString(why)).str());
}

void JobBook::noteItem(FarmJob& fj, int k, const std::string& what, const std::string& why) {
  const int id = fj.id();
  m_table.history(id, ZtHistory::data(id, fj.job().agenda().get(k)->name(), ZtString(what), ZtString(why)).str());
}

void JobBook::noteInstance(FarmJob& fj, int sub, const std::string& what, const std::string& why) {
  const int id = fj.id();
  m_table.history(id, ZtHistory::data(id, sub, ZtString(what), ZtString(why)).str());
}

// --- transitions -------------------------------------------------------------------

ZtJob& JobBook::admit(ZtJob& in, int id, const std::map<std::string, int>& labels, const ZtString& user,
                      const std::string& how, std::string* refusal, AdmitItems items) {
  // One transaction covers the whole admission: the entered job, its items, its waits, its history
  // and its outcome line.
  JobTable::Transaction change(m_table);
  // The items are taken from the submitted job rather than copied: a job
  // of many items would otherwise be held twice for a while.  A trial
  // leaves them where they are.
  ZtWorkList taken(std::move(in.agenda()));
  // The agenda is moved out before the FarmJob is made from a copy of in, so the copy does not
  // carry the items a second time.
  auto fj = std::make_unique<FarmJob>(std::make_unique<ZtJob>(in));
  ZtJob& job = fj->job();
  if (items == AdmitItems::Trial)
    in.agenda() = std::move(taken);
  else
    job.agenda() = std::move(taken);
  job.id(id);
  // A job that names no user is taken as the submitter's.
  if (job.user().length() == 0) job.user(user);
  job.status(ZtStatus(ZT_STATUS_PENDING));
  job.timesubmit(now());
  // Its dependency, each job it names resolved to an id now.
  std::vector<std::string> notes, unknown;
  // Unknown labels are gathered only when the caller passed a refusal; otherwise resolveDependency
  // turns each into a note and the job is still admitted.
  const std::unique_ptr<ZtExpression> waits =
      resolveDependency(job.dependency().str(), labels, notes, refusal ? &unknown : nullptr);
  // Builds the refusal text. Example: labels a and b unknown on an empty refusal give "its
  // dependency names no job: a, b"; a refusal that already held text gets ", a, b" appended.
  for (const std::string& label : unknown)
    *refusal += (refusal->empty() ? "its dependency names no job: " : ", ") + label;
  job.reason(ZtString());
  // Any tree returned, even one that did not parse, blocks the job: its text is stored, its
  // compiled form kept on the FarmJob, and its reason derived from it.
  if (waits) {
    job.status(ZtStatus(ZT_STATUS_BLOCKED));
    m_table.store().putWaits(id, JobDependency::text(*waits));
    fj->waits = JobDependency::compile(*waits, 0);
    job.reason(ZtString(waitReason(*fj->waits)));
  }
  // Instances of the submitted job are dropped; a newly admitted job has run nowhere yet.
  job.subjobs().clear();
  // A job without work items runs its command once.
  if (job.agenda().length() == 0) {
    ZtWork* w = new ZtWork;
    w->name(ZtString("1"));
    job.agenda().push(w);
  }
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    // Empty slots are removed and k stepped back so the entry that slid into slot k is not
    // skipped; ids are taken from positions after removal, so they run 0, 1, 2... without gaps.
    if (!w) {
      job.agenda().remove(k--);
      continue;
    }
    enterItem(*w, id, k);
  }
  // The count of work to do is taken after empty slots are dropped and the default item added, so
  // it is at least 1.
  job.todo(job.agenda().length());
  // Its own callbacks (from its type's callback file) belong to it.
  for (int k = 0; k < job.callbacks().length(); ++k) {
    ZtCallback* cb = job.callbacks().get(k);
    if (!cb) {
      job.callbacks().remove(k--);
      continue;
    }
    // Each callback is bound to the job, numbered 1-based by position, its count reset and marked
    // not ready, and given the job's user when it names none.
    cb->pid(id);
    cb->id(k + 1);
    cb->count(0);
    cb->ready(ZtString("0"));
    if (cb->user().length() == 0) cb->user(job.user());
  }
  // The reference is taken before fj is moved into the table, since fj is empty afterwards; the
  // job is saved only once it is in the table.
  FarmJob& entered = *fj;
  m_table.enter(id, std::move(fj));
  m_table.save(entered);
  // Staged items are stored already (FarmStaging::store, by enterItem()).
  if (items == AdmitItems::Whole)
    for (int k = 0; k < job.agenda().length(); ++k) m_table.saveWork(entered, k);
  // Dependency notes are written as "blocked" history before the "submitted" line.
  for (const std::string& n : notes) note(entered, "blocked", n);
  note(entered, "submitted", "by " + job.user().str() + how);
  // A submission logs its jobs once they are kept (see Farm::submit).
  if (!refusal)
    m_table.outcome("job " + std::to_string(id) + " submitted: " + job.name().str() + ", " +
                   std::to_string(job.agenda().length()) + " item(s)");
  // Without a refusal pointer (a resubmission, for one) admit writes the outcome line itself; with
  // one, the caller does once the submission is kept.
  change.commit();
  return job;
}

// The item's job id and position are set, and any status other than blocked, whether running,
// failed or complete, is reset to pending.
void JobBook::enterItem(ZtWork& w, int job, int index) {
  w.pid(job);
  w.id(index);
  // An item submitted blocked is held from the start, as a blocked one
  // (608) is, until it is unblocked (610); every other one waits.
  w.status(ZtStatus(w.status().blocked() ? ZT_STATUS_BLOCKED : ZT_STATUS_PENDING));
}

// An id below 1 means the store could not hand one out; nothing is admitted and 0 is returned.
int JobBook::resubmit(FarmJob& fj, const std::string& by) {
  const int id = m_table.store().nextJobId();
  if (id < 1) {
    logLine("ERROR: state: no id for a resubmitted job: " + m_table.store().error());
    return 0;
  }
  // The job as submitted: its items as they came, nothing of its runs.
  ZtJob copy(fj.job());
  // The copy's run times and every item's run state are cleared; admit then resets the job's
  // status, submission time and instances itself.
  copy.timestart(ZtTime());
  copy.timecomplete(ZtTime());
  for (int k = 0; k < copy.agenda().length(); ++k) {
    ZtWork* w = copy.agenda().get(k);
    if (!w) continue;
    w->subid(-1);
    w->host(ZtString());
    w->count(0);
    w->seq(0);
    w->result(ZtString());
    w->percent(0);
    w->timestart(ZtTime());
    w->timecomplete(ZtTime());
    w->timecumulative(0);
    w->status(ZtStatus(ZT_STATUS_PENDING));  // a held item is not held again
  }
  // An empty label map and no refusal: labels in the dependency are looked up among the table's
  // jobs only, and any that is not found becomes a note rather than a refusal.
  std::map<std::string, int> labels;
  admit(copy, id, labels, copy.user(),
        " (resubmitted from job " + std::to_string(fj.id()) + " by " + by + ")");
  // Admit's returned job is not used; the old job's history points at the new id.
  note(fj, "resubmitted", "as job " + std::to_string(id));
  return id;
}

// The changes for every item, the instances and the job are kept in one transaction.
void JobBook::requeueAfterRestart(FarmJob& fj) {
  JobTable::Transaction change(m_table);
  ZtJob& job = fj.job();
  // Running items go back to pending; failed items of an active job with retries left get a fresh
  // deadline, since a deadline kept on the steady clock does not carry across a restart.
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (w && w->status().running())
      setItem(fj, k, ZT_STATUS_PENDING, "requeued", "ztfarm restarted while it ran");
    // A retry that was due waits its delay again from now.
    else if (w && job.status().active() && w->status().failed() && w->retry() > 0)
      dueRetry(fj, k);
  }
  // Every instance still active is marked killed; if that was the only change, touched() reports
  // it and the job is saved without a status change.
  setInstance(fj, -1, ZT_STATUS_KILLED);
  if (job.status().running())
    setJob(fj, ZT_STATUS_PENDING, "requeued", "ztfarm restarted while it ran");
  else if (m_table.touched(job.id()))
    m_table.save(fj);
  change.commit();
}

// Hands out the first pending item in agenda order and returns its index, or -1 with kept false
// when none waits.
int JobBook::takeItem(FarmJob& fj, int sub, bool& kept) {
  kept = false;
  ZtJob& job = fj.job();
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (!w || !w->status().pending()) continue;
    JobTable::Transaction change(m_table);
    // An instance that takes work breaks the run of bad starts that endInstance counts.
    fj.badStarts = 0;
    startItem(fj, k, sub);
    // kept reports whether the transaction was committed, so the caller knows whether the start
    // was stored.
    kept = change.commit();
    return k;
  }
  return -1;
}

void JobBook::startItem(FarmJob& fj, int k, int sub) {
  ZtWork* w = fj.job().agenda().get(k);
  JobTable::Transaction change(m_table);
  // Instance, host and start time are set before setItem, whose saveWork stores them with the
  // running status.
  w->subid(sub);
  w->host(ZtString(m_executor.hostName()));
  w->timestart(now());
  setItem(fj, k, ZT_STATUS_RUNNING, "started", "instance " + std::to_string(sub));
  change.commit();
}

void JobBook::finishItem(FarmJob& fj, int k, const ZtWork& report, const std::string& cutShort) {
  ZtWork* w = fj.job().agenda().get(k);
  JobTable::Transaction change(m_table);
  // The report's sequence and result are copied first, so they are stored whichever branch
  // follows.
  w->seq(report.seq());
  w->result(report.result());
  const std::string why = "instance " + std::to_string(report.subid());
  // Output cut short fails the item even if its command reported success, and the job's reason
  // names the item and the cause.
  if (!cutShort.empty()) {
    // Not a clean end, whatever its command answered: what it wrote is lost.
    failItem(fj, k, why + ", " + cutShort);
    fj.job().reason(ZtString("item " + w->name().str() + ": " + cutShort));
    m_table.save(fj);
  } else if (report.status().failed()) {
    failItem(fj, k, why);
  } else {
    // A report that did not fail is applied as its own status code (for example complete); the
    // empty what makes the history name that status.
    setItem(fj, k, report.status().integervalue(), "", why);
  }
  // The item may have been the job's last, so the job is checked for its end in the same
  // transaction.
  finishIfDone(fj);
  change.commit();
}

void JobBook::failItem(FarmJob& fj, int k, const std::string& why) {
  JobTable::Transaction change(m_table);
  setItem(fj, k, ZT_STATUS_FAILED, "", why);
  const ZtWork* w = fj.job().agenda().get(k);
  // A retry is only scheduled here; the remaining count drops, and the item returns to pending,
  // only when retryDue finds it due.
  if (w && w->retry() > 0) dueRetry(fj, k);
  change.commit();
}

void JobBook::itemOverran(FarmJob& fj, int k, int sub, const std::string& why) {
  ZtWork* w = fj.job().agenda().get(k);
  if (!w) return;
  JobTable::Transaction change(m_table);
  // Timed-out items are counted before the item fails; the failure itself is counted by countItem
  // inside setItem.
  ++m_executor.counters().itemsTimedOut;
  w->result(ZtString(why));
  setItem(fj, k, ZT_STATUS_FAILED, "", why);
  if (w->retry() > 0) dueRetry(fj, k);
  // Only the instance that ran the item is failed; the job is saved because setInstance does not
  // save it.
  setInstance(fj, sub, ZT_STATUS_FAILED);
  m_table.save(fj);
  finishIfDone(fj);
  change.commit();
}

void JobBook::jobOverran(FarmJob& fj, const std::string& why) {
  JobTable::Transaction change(m_table);
  ZtJob& job = fj.job();
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    // Items waiting for an automatic retry are failed too; their entries stay in the retry map,
    // but retryDue skips them once the job is no longer active.
    if (!w || !(w->status().active() || awaitsRetry(fj, k))) continue;
    // Quietly, however many: the job's own line says why.
    if (w->status().running() || w->status().suspended()) w->result(ZtString(why));
    w->status(ZtStatus(ZT_STATUS_FAILED));
    w->timecomplete(now());
    m_table.saveWork(fj, k);
  }
  // All active instances fail and any hold is lifted before the job's own status and history line
  // record the failure.
  setInstance(fj, -1, ZT_STATUS_FAILED);
  if (fj.held) hold(fj, false);
  fj.job().reason(ZtString(why));
  setJob(fj, ZT_STATUS_FAILED, "failed", why);
  change.commit();
}

void JobBook::dueRetry(FarmJob& fj, int k) {
  const ZtWork* w = fj.job().agenda().get(k);
  // A negative delay counts as 0. Example: retrydelay 30 makes the item due 30 s after now on the
  // steady clock; a second call replaces the earlier deadline for the same job and item.
  const int delay = std::max(0, w->retrydelay());
  m_table.retries()[{fj.id(), k}] = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
}

bool JobBook::awaitsRetry(const FarmJob& fj, int k) const {
  const ZtWork* w = fj.job().agenda().get(k);
  // All four must hold: an item failed with retries left still needs an entry in the map to count
  // as waiting.
  return w && w->status().failed() && w->retry() > 0 && m_table.retries().count({fj.id(), k});
}

void JobBook::retryDue() {
  // Returns at once when nothing is scheduled.
  if (m_table.retries().empty()) return;
  const auto now = std::chrono::steady_clock::now();
  // it = erase(it) keeps the loop valid; an entry put back after a failed commit is due one second
  // from now, so it is passed over if the loop reaches it again.
  for (auto it = m_table.retries().begin(); it != m_table.retries().end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    const auto [id, k] = it->first;
    // Each due entry is removed before it is acted on, so it is handled once whatever follows.
    it = m_table.retries().erase(it);
    FarmJob* found = m_table.find(id);
    if (!found) continue;
    FarmJob& fj = *found;
    ZtWork* w = fj.job().agenda().get(k);
    // Retried, killed or ended by request meanwhile: nothing is due.
    if (!w || !w->status().failed() || w->retry() <= 0 || !fj.job().status().active()) continue;
    JobTable::Transaction change(m_table);
    // Example: retry 3 and retrydelay 10 leave retry 2, add one to count, and note "automatically
    // after 10 s, 2 retries left"; with retry 2 the note reads "1 retry left".
    const int left = w->retry() - 1;
    w->retry(left);
    w->count(w->count() + 1);
    setItem(fj, k, ZT_STATUS_PENDING, "retried",
            "automatically after " + std::to_string(std::max(0, w->retrydelay())) + " s, " +
                std::to_string(left) + " retr" + (left == 1 ? "y" : "ies") + " left");
    // Not kept: the item is failed with its retries as before, and due again soon.
    if (!change.commit()) m_table.retries()[{id, k}] = now + std::chrono::seconds(1);
  }
}

void JobBook::failPending(FarmJob& fj, const std::string& why) {
  JobTable::Transaction change(m_table);
  ZtJob& job = fj.job();
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    // Only pending items fail; blocked and suspended items keep their status, and a single
    // job-level note stands for them all.
    if (w && w->status().pending()) {
      // Quietly, however many: the job's own line says why.
      w->status(ZtStatus(ZT_STATUS_FAILED));
      w->timecomplete(now());
      m_table.saveWork(fj, k);
    }
  }
  note(fj, "failed", why);
  change.commit();
}

void JobBook::startInstance(FarmJob& fj, int sub, int pid) {
  JobTable::Transaction change(m_table);
  ZtJob& job = fj.job();
  // The new instance is recorded as running on this host from now.
  ZtSubjob* s = new ZtSubjob;
  s->id(sub);
  s->pid(job.id());
  s->host(ZtString(m_executor.hostName()));
  s->status(ZtStatus(ZT_STATUS_RUNNING));
  s->timestart(now());
  job.subjobs().push(s);
  // Only a pending job becomes running; its first start time is kept on every later instance.
  if (job.status().pending()) {
    if (job.timestart().value() == 0) job.timestart(now());
    setJob(fj, ZT_STATUS_RUNNING, "running", "on " + m_executor.hostName());
  }
  noteInstance(fj, sub, "started", "process " + std::to_string(pid));
  m_table.save(fj);
  change.commit();
}

// ended: the instance was ended by a command or a time limit that already settled its items;
// otherwise its process exited on its own, and ok says whether it exited with status 0.
void JobBook::endInstance(FarmJob& fj, int sub, bool ended, bool ok, bool stopped, bool tookWork,
                          const std::string& endedWhy) {
  JobTable::Transaction change(m_table);
  ZtJob& job = fj.job();
  const int id = job.id();
  if (ended) {
    // Ended by a command or a time limit, which has seen to its items and
    // its instance.
    noteInstance(fj, sub, "ended", endedWhy.empty() ? "by request" : endedWhy);
  } else {
    // The instance is completed or failed by its exit; only its items still running, or suspended
    // when it was stopped, are failed, through failItem so their retries are scheduled.
    setInstance(fj, sub, ok ? ZT_STATUS_COMPLETE : ZT_STATUS_FAILED);
    // Items the process left running failed with it.
    for (int k = 0; k < job.agenda().length(); ++k) {
      const ZtWork* w = job.agenda().get(k);
      if (!w || !(w->status().running() || (stopped && w->status().suspended())) || w->subid() != sub) continue;
      const std::string cutShort = m_executor.outputCutShort(id, k);
      failItem(fj, k, "its job process ended" + (cutShort.empty() ? "" : ", " + cutShort));
      if (!cutShort.empty()) job.reason(ZtString("item " + w->name().str() + ": " + cutShort));
    }
    noteInstance(fj, sub, "ended", ok ? "exit status 0" : "abnormally");
    // A job process that cannot even take work is not started over and over.
    if (!ok && !tookWork && ++fj.badStarts >= kMaxBadStarts) {
      failPending(fj, std::to_string(kMaxBadStarts) + " job processes in a row ended before taking work");
      m_table.outcome("job " + std::to_string(id) + ": its job processes keep failing");
      fj.badStarts = 0;
    }
  }
  // Its last job process gone, a job with items left waits for the next.
  if (fj.live == 0 && job.status().running()) setJob(fj, ZT_STATUS_PENDING, "", "");
  // The job is saved whatever happened above, since instance and item changes need it, and then
  // checked for its end.
  m_table.save(fj);
  finishIfDone(fj);
  change.commit();
}

void JobBook::end(FarmJob& fj, int code) {
  JobTable::Transaction change(m_table);
  // The executor's instances end first, so no process reports on items while they are set to the
  // ended status.
  m_executor.endInstances(fj, -1);
  ZtJob& job = fj.job();
  const ZtStatus status(code);
  // Only active items take the job's ending status; complete, failed and killed ones keep theirs.
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (w && w->status().active()) {
      // Quietly: the job's own line says why.
      w->status(status);
      w->timecomplete(now());
      m_table.saveWork(fj, k);
    }
  }
  setInstance(fj, -1, code);
  // A hold is lifted before the status is set so that it does not outlive the job.
  if (fj.held) hold(fj, false);
  setJob(fj, code, status.value().str(), "by request");
  m_table.outcome("job " + std::to_string(job.id()) + " " + status.value().str() + " by request");
  change.commit();
}

void JobBook::finishIfDone(FarmJob& fj) {
  ZtJob& job = fj.job();
  // Only a pending or running job can finish here; a blocked or suspended one waits even when
  // every item ended.
  if (!(job.status().pending() || job.status().running())) return;
  int failed = 0, total = 0;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (!w) continue;
    // Any item still active or due for a retry keeps the job open; empty slots are not counted.
    if (w->status().active() || awaitsRetry(fj, k)) return;
    ++total;
    if (!w->status().complete()) ++failed;
  }
  // A job whose every item completed has nothing left to explain.
  if (!failed) job.reason(ZtString());
  // Example: 3 items with 1 failed give "1 of 3 items did not complete" and a failed job; 1
  // complete item gives "its one item completed"; 4 give "all 4 items completed"; 0 counted gives
  // "it has no items".
  const std::string items = std::to_string(total) + (total == 1 ? " item" : " items");
  // When items failed, the reason set earlier (for example from cut-short output) is kept.
  const std::string why = failed ? std::to_string(failed) + " of " + items + " did not complete"
                          : total == 0 ? "it has no items"
                          : total == 1 ? "its one item completed"
                                       : "all " + items + " completed";
  JobTable::Transaction change(m_table);
  setJob(fj, failed ? ZT_STATUS_FAILED : ZT_STATUS_COMPLETE, ZtStatus(failed ? ZT_STATUS_FAILED : ZT_STATUS_COMPLETE).value().str(),
         why);
  m_table.outcome("job " + std::to_string(job.id()) + ": " + job.status().value().str());
  change.commit();
}

void JobBook::reopen(FarmJob& fj) {
  ZtJob& job = fj.job();
  if (!job.status().done()) return;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    // One active item is enough to reopen an ended job, for example after retryJob made failed
    // items pending.
    if (w && w->status().active()) {
      job.timecomplete(ZtTime());
      // Why it ended no longer holds; why a blocked job waits is looked at anew.
      const int to = queuedStatus(fj);
      if (to == ZT_STATUS_PENDING) job.reason(ZtString());
      setJob(fj, to, "", "");
      return;
    }
  }
}

// The try count grows by one each time an item is retried by request, as retryDue does for
// automatic retries.
void JobBook::retryItem(FarmJob& fj, int k) {
  ZtWork* w = fj.job().agenda().get(k);
  w->count(w->count() + 1);
  setItem(fj, k, ZT_STATUS_PENDING, "retried", "by request");
}

void JobBook::requeueItem(FarmJob& fj, int k, const char* what) {
  setItem(fj, k, ZT_STATUS_PENDING, what, "by request");
}

// Killed is recorded with the history text "retired".
void JobBook::retireItem(FarmJob& fj, int k) {
  setItem(fj, k, ZT_STATUS_KILLED, "retired", "killed before it started");
}

// Only the reason and the status change here; fj.waits is left as it was.
void JobBook::dependencyMet(FarmJob& fj) {
  JobTable::Transaction change(m_table);
  fj.job().reason(ZtString());
  setJob(fj, ZT_STATUS_PENDING, "unblocked", "its dependency is met");
  change.commit();
}

void JobBook::waitReasonChanged(FarmJob& fj, const std::string& reason) {
  JobTable::Transaction change(m_table);
  fj.job().reason(ZtString(reason));
  m_table.save(fj);
  // The reason is always saved, but it is written to the history only when it says the dependency
  // can never be met.
  if (neverMet(reason)) note(fj, "blocked", reason);
  change.commit();
}

// Returns how many rows were dropped, the job's row and one per item, or 0 when no job has that
// id.
int JobBook::remove(int id) {
  FarmJob* found = m_table.find(id);
  if (!found) return 0;
  JobTable::Transaction change(m_table);
  FarmJob& fj = *found;
  // An active job is killed first, so its instances end and its end is recorded before it is
  // dropped.
  if (fj.status().active()) end(fj, ZT_STATUS_KILLED);
  const int rows = 1 + fj.items();
  // The executor is told before the table drops the job.
  m_executor.jobRemoved(id);
  m_table.outcome("job " + std::to_string(id) + " removed");
  m_table.drop(id);
  change.commit();
  return rows;
}

int JobBook::expire(int keepDays) {
  // A keepDays of 0 or less keeps every job.
  if (keepDays <= 0) return 0;
  // Library seconds; an ended job without an end time counts from its submission.
  const long long cutoff = static_cast<long long>(now().value()) - 86400LL * keepDays;
  // Ids are gathered first and removed afterwards, since remove() drops entries from the map being
  // walked.
  std::vector<int> old;
  for (const auto& e : m_table.jobs()) {
    const FarmJob& job = *e.second;
    if (!job.status().done()) continue;
    const int at = job.timecomplete() != 0 ? job.timecomplete() : job.timesubmit();
    if (at != 0 && at < cutoff) old.push_back(e.first);
  }
  if (old.empty()) return 0;
  JobTable::Transaction change(m_table);
  int rows = 0;
  for (int id : old) rows += remove(id);
  // If the transaction is not kept, nothing is logged or reported and 0 is returned.
  if (!change.commit()) return 0;
  logLine("removed " + std::to_string(old.size()) + " job(s) that ended more than " +
          std::to_string(keepDays) + " day(s) ago");
  // The table is told how many rows went before freed() is called.
  m_table.largeChange(rows);
  m_table.freed();
  return static_cast<int>(old.size());
}

// --- the job commands ---------------------------------------------------------------

int JobBook::jobCommand(int action, FarmJob& fj, const Change& change) {
  // Built once; each transition returns the id of the job it changed (the new id for a
  // resubmission) or 0 when it did nothing.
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
  // An action that is not a job command returns -1, which callers can tell apart from 0, nothing
  // done.
  if (it == kJobCommands.end()) return -1;
  JobTable::Transaction guard(m_table);
  const int touched = (this->*it->second)(fj, change);
  guard.commit();
  return touched;
}

// killJob and failJob act only on an active job.
int JobBook::killJob(FarmJob& fj, const Change&) {
  if (!fj.job().status().active()) return 0;
  end(fj, ZT_STATUS_KILLED);
  return fj.id();
}

int JobBook::failJob(FarmJob& fj, const Change&) {
  if (!fj.job().status().active()) return 0;
  end(fj, ZT_STATUS_FAILED);
  return fj.id();
}

int JobBook::modifyJob(FarmJob& fj, const Change& change) {
  ZtJob& job = fj.job();
  std::string list;
  const ZtJob& from = change.modify->job();
  // Only the named fields change; an unknown name changes nothing but is still listed in the note,
  // and the job is saved and noted even when no field changed.
  for (const std::string& f : change.fields) {
    if (f == "priority") job.priority(from.priority());
    if (f == "name") job.name(from.name());
    if (f == "label") {
      // The table relabels from the old label, so this must precede job.label().
      m_table.relabel(job.id(), job.label().str(), from.label().str());
      job.label(from.label());
    }
    if (f == "kind") job.kind(from.kind());
    if (f == "cluster") job.cluster(from.cluster());
    list += (list.empty() ? "" : ", ") + f;
  }
  m_table.save(fj);
  note(fj, "modified", list);
  return job.id();
}

// Moves the job past every other active job in run order.
int JobBook::bumpJob(FarmJob& fj, const Change& change) {
  // Before (top) or after (bottom) every other job still to run.
  ZtJob& job = fj.job();
  const bool top = change.direction == 1;
  // Example: other active jobs with run orders 5, 8 and 12 give priority 4 for top and 13 for
  // bottom; with no other active job, top gives kNoPriority - 1 and bottom gives 1.
  int edge = top ? kNoPriority : 0;
  for (auto& e : m_table.jobs()) {
    if (e.first == job.id() || !e.second->status().active()) continue;
    const int p = runOrder(*e.second);
    edge = top ? std::min(edge, p) : std::max(edge, p);
  }
  // Top is clamped at 0, so a job already at 0 ties with the one it was to pass.
  job.priority(top ? std::max(0, edge - 1) : edge + 1);
  m_table.save(fj);
  note(fj, "bumped", (top ? "top, priority " : "bottom, priority ") + std::to_string(job.priority()));
  return job.id();
}

int JobBook::suspendJob(FarmJob& fj, const Change&) {
  const ZtStatus& st = fj.job().status();
  // Only the job's status changes; items and instances are left as they are.
  if (!(st.pending() || st.running() || st.blocked())) return 0;
  setJob(fj, ZT_STATUS_SUSPENDED, "suspended", "by request");
  return fj.id();
}

int JobBook::resumeJob(FarmJob& fj, const Change&) {
  if (!fj.job().status().suspended()) return 0;
  // A job that still has live processes resumes running; otherwise it waits as queuedStatus says.
  setJob(fj, fj.live > 0 ? ZT_STATUS_RUNNING : queuedStatus(fj), "resumed", "by request");
  return fj.id();
}

int JobBook::retryJob(FarmJob& fj, const Change&) {
  bool any = false;
  for (int k = 0; k < fj.job().agenda().length(); ++k) {
    const ZtWork* w = fj.job().agenda().get(k);
    // Failed and killed items go back to pending with their try count raised; a reopen follows
    // only when at least one did.
    if (!w || !(w->status().failed() || w->status().killed())) continue;
    retryItem(fj, k);
    any = true;
  }
  if (!any) return 0;
  reopen(fj);
  return fj.id();
}

// Interrupt needs an active job; requeue has no such check, so it can also bring back an ended
// one.
int JobBook::interruptJob(FarmJob& fj, const Change&) {
  if (!fj.job().status().active()) return 0;
  return requeueRunning(fj, false);
}

int JobBook::requeueJob(FarmJob& fj, const Change&) { return requeueRunning(fj, true); }

int JobBook::requeueRunning(FarmJob& fj, bool failedToo) {
  // interrupt: the items that run now go back to the queue; requeue:
  // those, and the failed and killed ones, of an active or ended job.
  ZtJob& job = fj.job();
  bool any = false;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (!w) continue;
    // A stopped item counts as running, and requeue takes failed and killed items too.
    const bool again = w->status().running() || m_executor.itemStopped(*w) ||
                       (failedToo && (w->status().failed() || w->status().killed()));
    if (!again) continue;
    requeueItem(fj, k, failedToo ? "requeued" : "interrupted");
    any = true;
  }
  if (!any) return 0;
  // Every instance ends, not just those of the requeued items, and the job's end time is cleared.
  m_executor.endInstances(fj, -1);
  job.timecomplete(ZtTime());
  // A suspended job stays suspended; otherwise it waits as queuedStatus says.
  setJob(fj, job.status().suspended() ? ZT_STATUS_SUSPENDED : queuedStatus(fj),
         failedToo ? "requeued" : "interrupted", "by request");
  return job.id();
}

int JobBook::preemptJob(FarmJob& fj, const Change&) {
  // Its job processes end once their items are done; the job waits in
  // the queue again.
  if (!fj.job().status().active()) return 0;
  // n is how many instances were asked to end after their item; 0 means none runs, and nothing is
  // noted.
  const int n = m_executor.preemptInstances(fj, -1);
  if (n == 0) return 0;
  note(fj, "preempted", std::to_string(n) + " job process(es) end after their current item");
  return fj.id();
}

int JobBook::blockJob(FarmJob& fj, const Change&) {
  if (!fj.job().status().active() || fj.held) return 0;
  // The hold is set before setJob so the job counts as blocked; its processes end after their
  // current items.
  hold(fj, true);
  m_executor.preemptInstances(fj, -1);
  fj.job().reason(ZtString("blocked by request"));
  setJob(fj, ZT_STATUS_BLOCKED, "blocked", "by request");
  return fj.id();
}

int JobBook::unblockJob(FarmJob& fj, const Change&) {
  // What it waited for, by request or by its dependency, is dropped.
  if (!fj.job().status().blocked()) return 0;
  const int id = fj.id();
  if (fj.held) hold(fj, false);
  // Dependency waits are dropped in memory, marked touched and cleared in the store.
  if (fj.waits) {
    fj.waits.reset();
    m_table.touch(id);
    m_table.store().putWaits(id, "");
  }
  fj.job().reason(ZtString());
  // With live processes the unblocked job is running, otherwise pending.
  setJob(fj, fj.live > 0 ? ZT_STATUS_RUNNING : ZT_STATUS_PENDING, "unblocked", "by request");
  return id;
}

int JobBook::resubmitJob(FarmJob& fj, const Change& change) { return resubmit(fj, change.by); }

int JobBook::shoveJob(FarmJob& fj, const Change&) {
  // One job process more, beyond the slots.
  const ZtStatus& st = fj.job().status();
  // A process more is started only while fewer processes live than items wait. Example: 3 pending
  // items and 3 live processes refuse the shove.
  if (!(st.pending() || st.running()) || fj.live >= countStatus(fj.job(), ZT_STATUS_PENDING)) return 0;
  // A failed spawn leaves the job unchanged and returns 0.
  if (!m_executor.spawn(fj)) return 0;
  note(fj, "shoved", "one job process beyond the " + std::to_string(m_executor.slots()) + " slot(s)");
  return fj.id();
}

int JobBook::retireJob(FarmJob& fj, const Change&) {
  // The items not started are killed; those that run finish.
  ZtJob& job = fj.job();
  // The status is copied, since retiring items can change the job's status through the reference.
  const ZtStatus st = job.status();
  if (!st.active()) return 0;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    // Items not started, including those due for a retry, are killed; running and stopped ones
    // finish.
    if (w && (w->status().active() || awaitsRetry(fj, k)) && !w->status().running() && !m_executor.itemStopped(*w))
      retireItem(fj, k);
  }
  if (fj.held) hold(fj, false);
  // A pending or running job keeps its status; a blocked or suspended one becomes running when it
  // has live processes, else pending.
  const int to = st.pending() || st.running() ? st.integervalue()
                                               : fj.live > 0 ? ZT_STATUS_RUNNING : ZT_STATUS_PENDING;
  setJob(fj, to, "retired", "by request");
  // With no running item left, the job may end at once.
  finishIfDone(fj);
  return job.id();
}

int JobBook::resetJob(FarmJob& fj, const Change&) {
  // From the start: every item waits again, its tries forgotten.
  ZtJob& job = fj.job();
  // Instances end first so no process reports on items being reset.
  m_executor.endInstances(fj, -1);
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (!w) continue;
    // Every item, complete and blocked ones too, returns to pending with its instance, tries,
    // sequence, result and times cleared, each saved.
    w->status(ZtStatus(ZT_STATUS_PENDING));
    w->subid(-1);
    w->count(0);
    w->seq(0);
    w->result(ZtString());
    w->timestart(ZtTime());
    w->timecomplete(ZtTime());
    m_table.saveWork(fj, k);
  }
  job.timestart(ZtTime());
  job.timecomplete(ZtTime());
  // The job waits as queuedStatus says, so a held job or one with waits is blocked again.
  setJob(fj, queuedStatus(fj), "reset", "by request");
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
  // An unknown action or an index without an item returns false, so each handler can read the item
  // without checking it.
  if (it == kWorkCommands.end() || !fj.job().agenda().get(k)) return false;
  JobTable::Transaction guard(m_table);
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
  // An item already in the target status is left alone; otherwise its process is stopped before
  // the new status is set.
  if (w.status().integervalue() == code) return false;
  m_executor.stopItem(w);
  setItem(fj, k, code, "", "by request");
  return true;
}

bool JobBook::killWork(FarmJob& fj, int k) {
  // What ended already (complete, failed, killed) stays as it ended; an
  // item that waits for an automatic retry is not run again.
  if (!fj.job().agenda().get(k)->status().active() && !awaitsRetry(fj, k)) return false;
  // Example: a pending or running item is killed; one already failed is killed only while it waits
  // for an automatic retry.
  return endItemAs(fj, k, ZT_STATUS_KILLED);
}

bool JobBook::requeueWork(FarmJob& fj, int k) { return endItemAs(fj, k, ZT_STATUS_PENDING); }

// requeueWork and completeWork accept any item not already in the target status, finished ones
// included.
bool JobBook::completeWork(FarmJob& fj, int k) { return endItemAs(fj, k, ZT_STATUS_COMPLETE); }

bool JobBook::interruptWork(FarmJob& fj, int k) {
  // Its job process ends at once; the item waits for another.
  const ZtWork& w = *fj.job().agenda().get(k);
  // Only a running item, or one whose process is stopped, can be interrupted.
  if (!w.status().running() && !m_executor.itemStopped(w)) return false;
  m_executor.stopItem(w);
  requeueItem(fj, k, "interrupted");
  return true;
}

bool JobBook::preemptWork(FarmJob& fj, int k) {
  // Its job process ends once the item is done.
  const ZtWork& w = *fj.job().agenda().get(k);
  // Only a running item qualifies, and only if an instance was asked to end after it.
  if (!w.status().running() || m_executor.preemptInstances(fj, w.subid()) == 0) return false;
  noteItem(fj, k, "preempted", "its job process ends after it");
  return true;
}

bool JobBook::blockWork(FarmJob& fj, int k) {
  // Only a pending item can be blocked, and only a blocked one unblocked.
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
  // A running item is suspended only if its process was paused; otherwise nothing changes.
  if (!w.status().running() || !m_executor.pauseInstance(fj.id(), w.subid(), true)) return false;
  setItem(fj, k, ZT_STATUS_SUSPENDED, "", "its job process stopped, by request");
  return true;
}

bool JobBook::resumeWork(FarmJob& fj, int k) {
  const ZtWork& w = *fj.job().agenda().get(k);
  if (!w.status().suspended()) return false;
  // An item suspended before it started goes back to pending; one whose process was stopped has
  // the process continued and runs again.
  if (!m_executor.itemStopped(w)) {
    setItem(fj, k, ZT_STATUS_PENDING, "", "resumed by request");
    return true;
  }
  m_executor.pauseInstance(fj.id(), w.subid(), false);
  setItem(fj, k, ZT_STATUS_RUNNING, "", "its job process continues, by request");
  return true;
}

bool JobBook::retireWork(FarmJob& fj, int k) {
  // Not started: killed; running: its job process ends after it.
  const ZtWork& w = *fj.job().agenda().get(k);
  const ZtStatus st = w.status();
  // Not started (active or due for a retry, not running, not stopped): killed now.
  if ((st.active() || awaitsRetry(fj, k)) && !st.running() && !m_executor.itemStopped(w)) {
    retireItem(fj, k);
    return true;
  }
  // A running item is retired only if its instance agreed to end after it; a stopped item is
  // neither killed nor preempted.
  if (!st.running() || m_executor.preemptInstances(fj, w.subid()) == 0) return false;
  noteItem(fj, k, "retired", "its job process ends after it");
  return true;
}

// --- what a job waits for ------------------------------------------------------------

int JobBook::queuedStatus(const FarmJob& fj) {
  // Blocked while held by request or waiting on a dependency, pending otherwise.
  return fj.held || fj.waits ? ZT_STATUS_BLOCKED : ZT_STATUS_PENDING;
}

void JobBook::hold(FarmJob& fj, bool on) {
  fj.held = on;
  m_table.touch(fj.id());
  // The hold is marked touched in memory and written to the store at once.
  m_table.store().hold(fj.id(), on);
}

namespace {

// Whether a job event of that name is met by a job of that status: "done"
// and "afterok" when it completed, "afterany" when it ended at all,
// "afternotok" when it ended failed or killed; any other name when the
// status is that name.
bool eventMetBy(const ZtString& name, const ZtStatus& status) {
  // Example: a killed job meets "afternotok" and "afterany" but not "afterok"; a name such as
  // "running" is met only while the job has that status.
  if (name == ZtString("done") || name == ZtString("afterok")) return status.complete();
  if (name == ZtString("afterany")) return status.done();
  if (name == ZtString("afternotok")) return status.failed() || status.killed();
  return status.equals(name);
}

}  // namespace

std::unique_ptr<ZtExpression> JobBook::resolveDependency(
    const std::string& dependency, const std::map<std::string, int>& labels,
    std::vector<std::string>& notes, std::vector<std::string>* unknown) const {
  // A dependency that is empty or all whitespace means no wait: nullptr.
  if (dependency.find_first_not_of(" \t\r\n") == std::string::npos) return nullptr;
  auto tree = std::make_unique<ZtExpression>();
  tree->callbackparse(ZtString(dependency));
  // A parse that yields neither a name nor a right operand is noted and still returned, so admit
  // blocks the job on it.
  if (tree->name().length() == 0 && !tree->b()) {
    notes.push_back("its dependency does not read: " + dependency);
    return tree;
  }
  // Depth-first over the tree, bounded as the parser bounds it.
  std::vector<ZtExpression*> todo{tree.get()};
  // Nodes without a name are joins; an operator other than a group, and or or is noted, but its
  // operands are still visited.
  while (!todo.empty()) {
    ZtExpression* e = todo.back();
    todo.pop_back();
    if (e->name().length() == 0) {
      if (e->b() && e->op() != ZtString("(") && !isAnd(e->op()) && !isOr(e->op()))
        notes.push_back("its dependency joins with " + e->op().str() +
                        ", which ztfarm does not evaluate (only and, or)");
      if (e->a()) todo.push_back(e->a());
      if (e->b()) todo.push_back(e->b());
      continue;
    }
    const std::string word = e->name().str();
    ZtEvent event(e->name());
    // Events that are not valid job events are noted and left as they are.
    if (!ZtEvent::isvalid(e->name()) || event.category() != ZT_EVENT_JOB) {
      notes.push_back("ztfarm waits for job events only, not " + word);
      continue;
    }
    const std::string label = event.label().str();
    int on = 0;
    auto in = labels.find(label);
    // Lookup order: digits name an existing job's id; otherwise a label of this submission, then a
    // label in the table.
    if (allDigits(label)) {
      // A word of digits is an id, never a label, whoever has a job
      // labelled so.
      if (digitsOnly(label) && m_table.jobs().count(atoi(label.c_str()))) on = atoi(label.c_str());
    } else if (in != labels.end()) {
      on = in->second;
    } else {
      on = m_table.labelled(label);
    }
    // An unresolved label goes to unknown when the caller collects them, else to a note; either
    // way the leaf is rewritten with id 0, which names no job.
    if (on == 0 && unknown) unknown->push_back(label);
    else if (on == 0) notes.push_back("no job has the label " + label);
    // Each resolved leaf now names a job by id, so later label changes do not affect it.
    e->name(event.name() + "-job-" + on);
  }
  return tree;
}

std::string JobBook::dependencyCycle(const std::vector<int>& ids) const {
  // The jobs each job of the submission waits for, among those of the
  // submission (earlier jobs cannot wait for these).
  const std::set<int> mine(ids.begin(), ids.end());
  // Only edges to jobs of this submission are kept; jobs outside it cannot wait for these.
  std::map<int, std::vector<int>> edges;
  for (int id : ids) {
    const FarmJob* fj = m_table.find(id);
    if (!fj || !fj->waits) continue;
    std::vector<const JobDependency*> todo{fj->waits.get()};
    while (!todo.empty()) {
      const JobDependency* d = todo.back();
      todo.pop_back();
      if (d->kind == JobDependency::Event && mine.count(d->job)) edges[id].push_back(d->job);
      if (d->a) todo.push_back(d->a.get());
      if (d->b) todo.push_back(d->b.get());
    }
  }
  // Depth-first, without recursion: 0 new, 1 on the path, 2 done.
  std::map<int, int> state;
  // Each unvisited job starts a walk; path holds each job with the index of its next edge to
  // follow.
  for (int start : ids) {
    if (state[start]) continue;
    std::vector<std::pair<int, size_t>> path{{start, 0}};
    state[start] = 1;
    while (!path.empty()) {
      auto& top = path.back();
      const std::vector<int>& next = edges[top.first];
      // All edges of the top job followed: it is done and leaves the path.
      if (top.second == next.size()) {
        state[top.first] = 2;
        path.pop_back();
        continue;
      }
      const int to = next[top.second++];
      // Reaching a job still on the path closes a cycle; the names run from that job to the top.
      if (state[to] == 1) {
        std::string names;
        bool on = false;
        for (const auto& p : path) {
          on = on || p.first == to;
          if (on) names += (names.empty() ? "job " : ", job ") + std::to_string(p.first);
        }
        // Example: job 5 waits for 6 and 6 for 5 gives "job 5, job 6 wait for each other"; job 7
        // waiting for itself gives "job 7 waits for itself".
        return names == "job " + std::to_string(to)
                   ? names + " waits for itself"
                   : names + " wait for each other";
      }
      if (state[to] == 0) {
        state[to] = 1;
        path.push_back({to, 0});
      }
    }
  }
  // No cycle among the submission's jobs.
  return "";
}

bool JobBook::dependencyMet(const JobDependency& d) const {
  switch (d.kind) {
    case JobDependency::Event: {
      // An event on a job that is gone is not met.
      const FarmJob* on = m_table.find(d.job);
      return on && eventMetBy(d.status, on->status());
    }
    case JobDependency::And:
      return dependencyMet(*d.a) && dependencyMet(*d.b);
    case JobDependency::Or:
      return dependencyMet(*d.a) || dependencyMet(*d.b);
    // Never, and any other kind, is never met.
    case JobDependency::Never:
      break;
  }
  return false;
}

std::string JobBook::waitReason(const JobDependency& top) const {
  // What is never met now: an event whose job ended so that it cannot be,
  // or is gone.  Depth-first, bounded as compile() bounds the tree.
  std::string never, waits;
  std::vector<const JobDependency*> todo{&top};
  while (!todo.empty()) {
    const JobDependency* d = todo.back();
    todo.pop_back();
    if (d->kind == JobDependency::And || d->kind == JobDependency::Or) {
      // b is pushed before a, so a is visited first and events are listed in the order the
      // dependency reads.
      if (d->b) todo.push_back(d->b.get());
      if (d->a) todo.push_back(d->a.get());
      continue;
    }
    if (d->kind != JobDependency::Event) continue;
    const std::string event = d->status.str() + "-job-" + std::to_string(d->job);
    const FarmJob* on = m_table.find(d->job);
    // A job that is gone is listed among the never-met events.
    if (!on) {
      never += (never.empty() ? "" : ", ") + ("job " + std::to_string(d->job) + " is gone (" + event + ")");
      continue;
    }
    const ZtStatus status = on->status();
    if (eventMetBy(d->status, status)) continue;
    // An unmet event whose job ended is listed as never met; one whose job has not ended is still
    // waited for.
    if (status.done())
      never += (never.empty() ? "" : ", ") +
               ("job " + std::to_string(d->job) + " ended " + status.value().str() + " (" + event + ")");
    else
      waits += (waits.empty() ? "" : ", ") + event;
  }
  // Never-met events are reported only while the whole dependency is not met now; otherwise the
  // reason lists the events still waited for.
  if (!never.empty() && !dependencyMet(top)) return "its dependency is never met: " + never;
  return "waits for " + (waits.empty() ? std::string("its dependency") : waits);
}

// True only when the reason begins with the text waitReason uses for a dependency that is never
// met.
bool JobBook::neverMet(const std::string& reason) {
  return reason.rfind("its dependency is never met", 0) == 0;
}

