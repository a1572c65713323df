// ztfarm's job and work commands: what each does to the jobs, items and job
// processes it names on this one host, and the result it answers with.
#include <signal.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "Farm.h"
#include "FarmInternal.h"
#include "common/farm/ZtHistory.h"
#include "common/job/ZtBumpCommand.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtResult.h"

using namespace farm;

namespace {

// The job fields a modify command may change.
const std::string kModifiable[] = {"priority", "name", "label", "kind", "cluster"};

bool isWorkCommand(int action) {
  return action >= ZT_COMMAND_RETRY_WORK && action <= ZT_COMMAND_RETIRE_WORK;
}

}  // namespace

// --- job processes -------------------------------------------------------------

Farm::Instance* Farm::instance(int job, int sub) {
  for (auto& i : m_instances)
    if (i.second.job == job && i.second.sub == sub) return &i.second;
  return nullptr;
}

void Farm::endInstances(FarmJob& fj, int sub) {
  ZtJob& job = *fj.job;
  for (auto& i : m_instances) {
    if (i.second.job != job.id() || (sub >= 0 && i.second.sub != sub)) continue;
    signalJobProcess(i.first, SIGKILL);
    i.second.ended = true;
    for (int k = 0; k < job.subjobs().length(); ++k) {
      ZtSubjob* s = job.subjobs().get(k);
      if (s && s->id() == i.second.sub && s->status().active()) {
        s->status(ZtStatus(ZT_STATUS_KILLED));
        s->timecomplete(now());
      }
    }
  }
}

int Farm::preemptInstances(FarmJob& fj, int sub) {
  int n = 0;
  for (auto& i : m_instances) {
    if (i.second.job != fj.job->id() || (sub >= 0 && i.second.sub != sub)) continue;
    if (i.second.preempted || i.second.ended) continue;
    i.second.preempted = true;
    ++n;
  }
  return n;
}

int Farm::queuedStatus(const FarmJob& fj) const {
  return fj.held || fj.waits ? ZT_STATUS_BLOCKED : ZT_STATUS_PENDING;
}

void Farm::hold(FarmJob& fj, bool on) {
  fj.held = on;
  touch(fj.job->id());
  m_store.hold(fj.job->id(), on);
}

void Farm::end(FarmJob& fj, int code) {
  endInstances(fj, -1);
  ZtJob& job = *fj.job;
  const ZtStatus status(code);
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (w && w->status().active()) {
      w->status(status);
      w->timecomplete(now());
      saveWork(fj, k);
    }
  }
  for (int i = 0; i < job.subjobs().length(); ++i) {
    ZtSubjob* s = job.subjobs().get(i);
    if (s && s->status().active()) s->status(status);
  }
  if (fj.held) hold(fj, false);
  job.status(status);
  job.timecomplete(now());
  save(fj);
  history(job.id(), text(ZtHistory::data(job.id(), status.value(), ZtString("by request"))));
  logLine("job " + std::to_string(job.id()) + " " + text(status.value()) + " by request");
}

bool Farm::itemStopped(const ZtWork& w) {
  if (!w.status().suspended() || w.subid() < 0) return false;
  const Instance* i = instance(w.pid(), w.subid());
  return i && i->stopped;
}

void Farm::stopItem(const ZtWork& w) {
  // An instance runs one item at a time: the item ends with its process.
  if (!w.status().running() && !itemStopped(w)) return;
  auto it = m_jobs.find(w.pid());
  if (it != m_jobs.end()) endInstances(*it->second, w.subid());
}

std::vector<int> Farm::commandJobs(const ZtCommand& cmd, std::string& error) const {
  std::vector<int> ids;
  for (int i = 0; i < cmd.jobids().length(); ++i)
    if (const ZtJobId* j = cmd.jobids().get(i)) ids.push_back(j->id());
  if (ids.empty() && cmd.filters().length() > 0) {
    ZtQuery q;
    for (int i = 0; i < cmd.filters().length(); ++i) {
      const ZtFilter* f = cmd.filters().get(i);
      // The log position filters select no jobs.
      if (f && f->name() != ZtString("pos") && f->name() != ZtString("len"))
        q.filters().push(new ZtFilter(*f));
    }
    if (q.filters().length() == 0) return ids;
    for (auto& entry : m_jobs) {
      if (matches(*entry.second->job, &q, error)) ids.push_back(entry.first);
      else if (!error.empty()) return {};
    }
  }
  return ids;
}

// --- the commands ---------------------------------------------------------------

void Farm::command(ZtMessage& request, ZtMessage& answer) {
  ZtCommand* cmd = contentAs<ZtCommand>(request);
  if (!cmd) return fail(answer, "a command carries a command record");
  const int action = request.tag();
  // What has no meaning on a farm of one host is answered with an error.
  if (action == ZT_COMMAND_MIGRATE_JOB)
    return fail(answer, "ztfarm is a farm of one host: there is no other host to migrate a job to");
  if (action == ZT_COMMAND_MODIFY_WORK)
    return fail(answer,
                "ztfarm does not modify work items: a command carries no new values for them "
                "(modify the job, or requeue, retry or complete its items)");
  const bool workCommand = isWorkCommand(action);
  Change change;
  if (action == ZT_COMMAND_MODIFY_JOB) {
    change.modify = dynamic_cast<const ZtModifyCommand*>(cmd);
    if (!change.modify) return fail(answer, "a modify command carries a modify command record");
    for (int i = 0; i < change.modify->fields().length(); ++i) {
      const ZtField* f = change.modify->fields().get(i);
      if (!f) continue;
      const std::string name = text(f->value());
      if (std::find(std::begin(kModifiable), std::end(kModifiable), name) == std::end(kModifiable))
        return fail(answer, "ztfarm modifies priority, name, label, kind and cluster only, not " + name);
      if (std::find(change.fields.begin(), change.fields.end(), name) == change.fields.end())
        change.fields.push_back(name);
    }
    if (change.fields.empty()) return fail(answer, "a modify command names the fields it changes");
  }
  if (action == ZT_COMMAND_BUMP_JOB) {
    const ZtBumpCommand* bump = dynamic_cast<const ZtBumpCommand*>(cmd);
    if (!bump || (bump->direction() != 1 && bump->direction() != 2))
      return fail(answer, "a bump command moves jobs to the top (direction 1) or the bottom (2)");
    change.direction = bump->direction();
  }
  change.by = text(request.user());
  std::vector<int> ids;
  std::vector<std::string> works;  // work names, parallel to ids, for work commands
  if (workCommand) {
    for (int i = 0; i < cmd->workids().length(); ++i)
      if (const ZtWorkId* w = cmd->workids().get(i)) {
        ids.push_back(w->id());
        works.push_back(text(w->name()));
      }
  } else {
    std::string error;
    ids = commandJobs(*cmd, error);
    if (!error.empty()) return fail(answer, error);
  }
  ZtResult* result = new ZtResult;
  answer.content(result);
  int removedRows = 0;
  Transaction kept(*this);
  for (size_t n = 0; n < ids.size(); ++n) {
    auto it = m_jobs.find(ids[n]);
    if (it == m_jobs.end()) continue;
    if (workCommand) {
      workCommandOn(action, *it->second, works[n], *result);
      continue;
    }
    const int id = it->first;
    if (action == ZT_COMMAND_REMOVE_JOB) {
      FarmJob& fj = *it->second;
      if (fj.job->status().active()) end(fj, ZT_STATUS_KILLED);
      touch(id);
      removedRows += 1 + fj.job->agenda().length();
      m_store.removeJob(id);
      logLine("job " + std::to_string(id) + " removed");
      m_jobs.erase(it);
      result->jobids().push(new ZtJobId(id));
      continue;
    }
    const int touched = jobCommandOn(action, *it->second, change);
    if (touched > 0) result->jobids().push(new ZtJobId(touched));
  }
  if (!kept.commit()) {
    delete answer.content();
    answer.release();
    fail(answer, "ztfarm did not keep the change: " + kept.error());
    return;
  }
  if (removedRows > 0) {
    // What the removed jobs held goes back to the system, however few.
    largeChange(removedRows);
    m_trimDue = true;
  }
}

int Farm::jobCommandOn(int action, FarmJob& fj, const Change& change) {
  ZtJob& job = *fj.job;
  const int id = job.id();
  const ZtStatus& st = job.status();
  auto note = [&](const char* what, const std::string& why) {
    history(id, text(ZtHistory::data(id, ZtString(what), ZtString(why.c_str()))));
  };
  switch (action) {
    case ZT_COMMAND_KILL_JOB:
    case ZT_COMMAND_FAIL_JOB:
      if (!st.active()) return 0;
      end(fj, action == ZT_COMMAND_KILL_JOB ? ZT_STATUS_KILLED : ZT_STATUS_FAILED);
      return id;
    case ZT_COMMAND_MODIFY_JOB: {
      std::string list;
      const ZtJob& from = change.modify->job();
      for (const std::string& f : change.fields) {
        if (f == "priority") job.priority(from.priority());
        if (f == "name") job.name(from.name());
        if (f == "label") job.label(from.label());
        if (f == "kind") job.kind(from.kind());
        if (f == "cluster") job.cluster(from.cluster());
        list += (list.empty() ? "" : ", ") + f;
      }
      save(fj);
      note("modified", list);
      return id;
    }
    case ZT_COMMAND_BUMP_JOB: {
      // Before (top) or after (bottom) every other job still to run.
      const bool top = change.direction == 1;
      int edge = top ? kNoPriority : 0;
      for (auto& e : m_jobs) {
        if (e.first == id || !e.second->job->status().active()) continue;
        const int p = runOrder(*e.second->job);
        edge = top ? std::min(edge, p) : std::max(edge, p);
      }
      job.priority(top ? std::max(0, edge - 1) : edge + 1);
      save(fj);
      note("bumped", (top ? "top, priority " : "bottom, priority ") + std::to_string(job.priority()));
      return id;
    }
    case ZT_COMMAND_SUSPEND_JOB:
      if (!(st.pending() || st.running() || st.blocked())) return 0;
      job.status(ZtStatus(ZT_STATUS_SUSPENDED));
      save(fj);
      note("suspended", "by request");
      return id;
    case ZT_COMMAND_RESUME_JOB:
      if (!st.suspended()) return 0;
      job.status(ZtStatus(fj.live > 0 ? ZT_STATUS_RUNNING : queuedStatus(fj)));
      save(fj);
      note("resumed", "by request");
      return id;
    case ZT_COMMAND_RETRY_JOB: {
      bool any = false;
      for (int k = 0; k < job.agenda().length(); ++k) {
        ZtWork* w = job.agenda().get(k);
        if (!w || !(w->status().failed() || w->status().killed())) continue;
        retryItem(fj, k);
        any = true;
      }
      if (!any) return 0;
      reopen(fj);
      return id;
    }
    case ZT_COMMAND_INTERRUPT_JOB:
    case ZT_COMMAND_REQUEUE_JOB: {
      // interrupt: the items that run now go back to the queue; requeue:
      // those, and the failed and killed ones, of an active or ended job.
      if (action == ZT_COMMAND_INTERRUPT_JOB && !st.active()) return 0;
      bool any = false;
      for (int k = 0; k < job.agenda().length(); ++k) {
        ZtWork* w = job.agenda().get(k);
        if (!w) continue;
        const bool again = w->status().running() || itemStopped(*w) ||
                           (action == ZT_COMMAND_REQUEUE_JOB &&
                            (w->status().failed() || w->status().killed()));
        if (!again) continue;
        requeueItem(fj, k, action == ZT_COMMAND_INTERRUPT_JOB ? "interrupted" : "requeued");
        any = true;
      }
      if (!any) return 0;
      endInstances(fj, -1);
      job.status(ZtStatus(st.suspended() ? ZT_STATUS_SUSPENDED : queuedStatus(fj)));
      job.timecomplete(ZtTime());
      save(fj);
      note(action == ZT_COMMAND_INTERRUPT_JOB ? "interrupted" : "requeued", "by request");
      return id;
    }
    case ZT_COMMAND_PREEMPT_JOB: {
      // Its job processes end once their items are done; the job waits in
      // the queue again.
      if (!st.active()) return 0;
      const int n = preemptInstances(fj, -1);
      if (n == 0) return 0;
      note("preempted", std::to_string(n) + " job process(es) end after their current item");
      return id;
    }
    case ZT_COMMAND_BLOCK_JOB:
      if (!st.active() || fj.held) return 0;
      hold(fj, true);
      preemptInstances(fj, -1);
      job.status(ZtStatus(ZT_STATUS_BLOCKED));
      job.reason(ZtString("blocked by request"));
      save(fj);
      note("blocked", "by request");
      return id;
    case ZT_COMMAND_UNBLOCK_JOB:
      // What it waited for, by request or by its dependency, is dropped.
      if (!st.blocked()) return 0;
      if (fj.held) hold(fj, false);
      if (fj.waits) {
        fj.waits.reset();
        touch(id);
        m_store.putWaits(id, "");
      }
      job.status(ZtStatus(fj.live > 0 ? ZT_STATUS_RUNNING : ZT_STATUS_PENDING));
      job.reason(ZtString());
      save(fj);
      note("unblocked", "by request");
      return id;
    case ZT_COMMAND_RESUBMIT_JOB:
      return resubmit(fj, change.by);
    case ZT_COMMAND_SHOVE_JOB: {
      // One job process more, beyond the slots.
      if (!(st.pending() || st.running()) || fj.live >= countStatus(job, ZT_STATUS_PENDING)) return 0;
      if (!spawn(fj)) return 0;
      note("shoved", "one job process beyond the " + std::to_string(m_options.slots) + " slot(s)");
      return id;
    }
    case ZT_COMMAND_RETIRE_JOB: {
      // The items not started are killed; those that run finish.
      if (!st.active()) return 0;
      for (int k = 0; k < job.agenda().length(); ++k) {
        ZtWork* w = job.agenda().get(k);
        if (w && w->status().active() && !w->status().running() && !itemStopped(*w))
          retireItem(fj, k);
      }
      if (fj.held) hold(fj, false);
      if (!(st.pending() || st.running()))
        job.status(ZtStatus(fj.live > 0 ? ZT_STATUS_RUNNING : ZT_STATUS_PENDING));
      save(fj);
      note("retired", "by request");
      finishIfDone(fj);
      return id;
    }
    case ZT_COMMAND_RESET_JOB:
      // From the start: every item waits again, its tries forgotten.
      endInstances(fj, -1);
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
        saveWork(fj, k);
      }
      job.status(ZtStatus(queuedStatus(fj)));
      job.timestart(ZtTime());
      job.timecomplete(ZtTime());
      save(fj);
      note("reset", "by request");
      return id;
    default:
      return 0;
  }
}

void Farm::retryItem(FarmJob& fj, int k) {
  ZtWork* w = fj.job->agenda().get(k);
  w->status(ZtStatus(ZT_STATUS_PENDING));
  w->count(w->count() + 1);
  saveWork(fj, k);
  history(fj.job->id(), text(ZtHistory::data(fj.job->id(), w->name(), ZtString("retried"),
                                             ZtString("by request"))));
}

void Farm::requeueItem(FarmJob& fj, int k, const char* what) {
  ZtWork* w = fj.job->agenda().get(k);
  w->status(ZtStatus(ZT_STATUS_PENDING));
  w->timecomplete(ZtTime());
  saveWork(fj, k);
  history(fj.job->id(),
          text(ZtHistory::data(fj.job->id(), w->name(), ZtString(what), ZtString("by request"))));
}

void Farm::retireItem(FarmJob& fj, int k) {
  ZtWork* w = fj.job->agenda().get(k);
  w->status(ZtStatus(ZT_STATUS_KILLED));
  w->timecomplete(now());
  saveWork(fj, k);
  history(fj.job->id(), text(ZtHistory::data(fj.job->id(), w->name(), ZtString("retired"),
                                             ZtString("killed before it started"))));
}

void Farm::reopen(FarmJob& fj) {
  // An ended job with items to do again goes back to the queue.
  ZtJob& job = *fj.job;
  if (!job.status().done()) return;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (w && w->status().active()) {
      job.status(ZtStatus(queuedStatus(fj)));
      job.timecomplete(ZtTime());
      save(fj);
      return;
    }
  }
}

void Farm::workCommandOn(int action, FarmJob& fj, const std::string& name, ZtResult& result) {
  ZtJob& job = *fj.job;
  bool any = false;
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (!w || (!name.empty() && text(w->name()) != name)) continue;
    const ZtStatus st = w->status();
    const bool stopped = itemStopped(*w);
    auto set = [&](int code, const char* why) {
      w->status(ZtStatus(code));
      if (ZtStatus(code).done()) w->timecomplete(now());
      else if (code == ZT_STATUS_PENDING) w->timecomplete(ZtTime());
      saveWork(fj, k);
      history(job.id(), text(ZtHistory::data(job.id(), w->name(), w->status().value(), ZtString(why))));
    };
    bool touched = true;
    switch (action) {
      case ZT_COMMAND_RETRY_WORK:
        if (st.failed() || st.killed()) retryItem(fj, k);
        else touched = false;
        break;
      case ZT_COMMAND_KILL_WORK:
      case ZT_COMMAND_REQUEUE_WORK:
      case ZT_COMMAND_COMPLETE_WORK: {
        const int to = action == ZT_COMMAND_KILL_WORK      ? ZT_STATUS_KILLED
                       : action == ZT_COMMAND_REQUEUE_WORK ? ZT_STATUS_PENDING
                                                           : ZT_STATUS_COMPLETE;
        if (st.integervalue() == to || (action == ZT_COMMAND_KILL_WORK && !st.active())) {
          touched = false;
          break;
        }
        stopItem(*w);
        set(to, "by request");
        break;
      }
      case ZT_COMMAND_INTERRUPT_WORK:
        // Its job process ends at once; the item waits for another.
        if (!st.running() && !stopped) {
          touched = false;
          break;
        }
        stopItem(*w);
        requeueItem(fj, k, "interrupted");
        break;
      case ZT_COMMAND_PREEMPT_WORK:
        // Its job process ends once the item is done.
        if (!st.running() || preemptInstances(fj, w->subid()) == 0) {
          touched = false;
          break;
        }
        history(job.id(), text(ZtHistory::data(job.id(), w->name(), ZtString("preempted"),
                                               ZtString("its job process ends after it"))));
        break;
      case ZT_COMMAND_BLOCK_WORK:
        if (st.pending()) set(ZT_STATUS_BLOCKED, "by request");
        else touched = false;
        break;
      case ZT_COMMAND_UNBLOCK_WORK:
        if (st.blocked()) set(ZT_STATUS_PENDING, "unblocked by request");
        else touched = false;
        break;
      case ZT_COMMAND_SUSPEND_WORK:
        // A waiting item is not handed out; a running one's job process
        // (and what it runs) is stopped where it stands.
        if (st.pending()) {
          set(ZT_STATUS_SUSPENDED, "by request");
        } else if (st.running()) {
          Instance* i = instance(job.id(), w->subid());
          if (!i) {
            touched = false;
            break;
          }
          for (auto& e : m_instances)
            if (&e.second == i) signalJobProcess(e.first, SIGSTOP);
          i->stopped = true;
          set(ZT_STATUS_SUSPENDED, "its job process stopped, by request");
        } else {
          touched = false;
        }
        break;
      case ZT_COMMAND_RESUME_WORK:
        if (!st.suspended()) {
          touched = false;
        } else if (stopped) {
          Instance* i = instance(job.id(), w->subid());
          for (auto& e : m_instances)
            if (&e.second == i) signalJobProcess(e.first, SIGCONT);
          i->stopped = false;
          set(ZT_STATUS_RUNNING, "its job process continues, by request");
        } else {
          set(ZT_STATUS_PENDING, "resumed by request");
        }
        break;
      case ZT_COMMAND_RETIRE_WORK:
        // Not started: killed; running: its job process ends after it.
        if (st.active() && !st.running() && !stopped) {
          retireItem(fj, k);
        } else if (st.running() && preemptInstances(fj, w->subid()) > 0) {
          history(job.id(), text(ZtHistory::data(job.id(), w->name(), ZtString("retired"),
                                                 ZtString("its job process ends after it"))));
        } else {
          touched = false;
        }
        break;
      default:
        touched = false;
        break;
    }
    if (!touched) continue;
    any = true;
    result.workids().push(new ZtWorkId(job.id(), w->name()));
  }
  if (!any) return;
  reopen(fj);
  finishIfDone(fj);
}

int Farm::resubmit(FarmJob& fj, const std::string& by) {
  const int id = m_store.nextJobId();
  if (id < 1) {
    logLine("ERROR: state: no id for a resubmitted job: " + m_store.error());
    return 0;
  }
  // The job as submitted: its items as they came, nothing of its runs.
  ZtJob copy(*fj.job);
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
  }
  std::map<std::string, int> labels;
  admit(copy, id, labels, copy.user(),
        " (resubmitted from job " + std::to_string(fj.job->id()) + " by " + by + ")");
  history(fj.job->id(), text(ZtHistory::data(fj.job->id(), ZtString("resubmitted"),
                                             ZtString("as job ") + id)));
  return id;
}
