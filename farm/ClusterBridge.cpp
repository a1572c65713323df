// Work run by a runner (--backend slurm): ztfarm keeps its jobs, items,
// history and commands as ever, hands each job's items to the runner as one
// submission, follows them with one poll per tick for every job and carries
// its commands out with the runner's calls (see ClusterBridge.h).
//
// A job is handed over in two steps, so that a crash never submits it
// twice: prepare() and, in one change, the handle kept in the state
// (runner_jobs, with the job's history line); then start(), and its mark
// kept.  At a restart the handles are read back, the jobs not marked
// started are started again (start() submits only what the scheduler does
// not hold yet) and every handle is polled again.
//
// Every runner call runs a command of the scheduler's with the runner's
// time limit, on the loop's thread: a controller that does not answer holds
// the loop up by at most that limit per call (a poll of a controller that is
// down takes as long as Slurm's commands try to reach it, about 9 s).  Once
// a call failed, nothing more is asked of it but check() (a quick look at
// the controller: a fraction of a second) once a pause, the pause doubling
// to 3 s, and once before each command, until it answers again.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FarmAccount.h"
#include "FarmCommon.h"
#include "ClusterBridge.h"
#include "LocalExecutor.h"
#include "JobBook.h"
#include "JobTable.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtItemLog.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "utils/net/ZtEnv.h"
#include "utils/text/ZtRange.h"

using namespace farm;

namespace cluster_bridge {
namespace {

// The variables ztfarm gives a job process itself: a job's own are not taken.
bool ownVariable(const std::string& name) {
  return name == "ZTJOBID" || name == "ZTSUBID" || name == "ZTPGRPID" || name == "ZT_SUPERVISOR";
}

// The item's frame variables, as a job process exports them before each
// item (start, end and step of its name's frame pattern, plain and padded).
void frameVariables(const ZtString& name, int width, std::vector<WorkVariable>& out) {
  int start = 1, end = 1, step = 1;
  ZtRange::patternsplit(name, start, end, step);
  const auto add = [&](const char* n, const std::string& v) { out.emplace_back(n, v); };
  add("ZT_FRAME_NUMBER", std::to_string(start));
  add("ZT_FRAME_START", std::to_string(start));
  add("ZT_FRAME_END", std::to_string(end));
  add("ZT_FRAME_STEP", std::to_string(step));
  add("ZT_FRAME_RANGE", name.str());
  add("ZT_FRAME_PADDING", std::to_string(width));
  add("ZT_PADDED_FRAME_NUMBER", ZtString::padded_int(start, width).str());
  add("ZT_PADDED_FRAME_START", ZtString::padded_int(start, width).str());
  add("ZT_PADDED_FRAME_END", ZtString::padded_int(end, width).str());
  add("ZT_PADDED_FRAME_STEP", ZtString::padded_int(step, width).str());
  add("ZT_WORK_NAME", name.str());
}

// Whether the item still has to run (it is not running, nor ended).
bool toRun(const ZtStatus& s) { return s.pending() || s.blocked() || s.suspended(); }

// Bytes [pos, pos + len) of a file; empty when it is not there.
std::string readPart(const std::string& path, long pos, long len) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.resize(static_cast<std::size_t>(len));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = pread(fd, &out[got], out.size() - got, pos + static_cast<long>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  out.resize(got);
  return out;
}

}  // namespace
}  // namespace cluster_bridge

void ClusterBridge::recover() {
  // What the farm's own job processes of an earlier run left alive.
  LocalExecutor::endLeftSessions(m_table.store());
  m_table.store().eachRunnerJob([&](int job, const std::string& handle, bool started) {
    m_state.jobs[job] = State::Job{handle, started};
  });
  if (!m_state.jobs.empty())
    logLine("following " + std::to_string(m_state.jobs.size()) + " job(s) handed to " +
            m_runner->name() + " before");
}

bool ClusterBridge::keepsRunning(int job) const { return m_state.jobs.count(job) > 0; }

void ClusterBridge::settle() {
  // No job process of the farm's own runs; what it forked besides (a
  // callback) is reaped once it ended.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  // The items' limits are the scheduler's (held to their seconds by the
  // poll); the jobs' own are the farm's.
  const auto now = std::chrono::steady_clock::now();
  if (now >= m_limitsPausedUntil) checkJobLimits(now);
}

void ClusterBridge::tick() {
  State& st = m_state;
  WorkRunner& runner = *m_runner;
  const auto now = std::chrono::steady_clock::now();
  const auto down = [&](const std::string& what) {
    if (!st.down)
      logLine("WARNING: " + what + ": " + runner.error() +
              "; its jobs keep their state and ztfarm keeps asking (said once until it answers)");
    st.down = true;
  };
  // Said not to answer: nothing is asked of it but a quick look at its
  // controller, once a pause, until it answers again.
  if (st.down) {
    if (now < st.nextPoll) return;
    if (!runner.check()) {
      st.pace.unchanged();
      st.nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.pace.pauseMs());
      return;
    }
    logLine(m_runner->name() + " answers again");
    st.down = false;
    st.pace.changed();
  }
  // Jobs removed: their work leaves the scheduler, their folders go.
  for (auto it = st.jobs.begin(); it != st.jobs.end();) {
    if (m_table.jobs().count(it->first)) {
      ++it;
      continue;
    }
    if (it->second.started && !runner.cancel(it->second.handle, {})) {
      down("cannot cancel the work of removed job " + std::to_string(it->first));
      break;
    }
    if (!runner.remove(it->second.handle))
      logLine("WARNING: the files of removed job " + std::to_string(it->first) + " stay: " + runner.error());
    it = st.jobs.erase(it);
  }
  if (st.restarted && !st.down) {
    st.restarted = false;
    for (const auto& e : st.jobs) {
      if (!e.second.started || !m_table.jobs().count(e.first)) continue;
      if (!runner.start(e.second.handle))
        logLine("WARNING: job " + std::to_string(e.first) + ": " + runner.error());
    }
  }
  // Hand-over of what is new, start of what is not started yet; in id
  // order, so that a job is started before the jobs that wait for it.
  if ((st.rescan || st.scannedAt != m_table.generation()) && now >= st.nextHandOver && !st.down) {
    st.scannedAt = m_table.generation();
    st.rescan = false;
    for (auto& e : m_table.jobs()) {
      FarmJob& fj = *e.second;
      auto r = st.jobs.find(e.first);
      bool ok = true;
      if (r == st.jobs.end()) {
        if (fj.status().active()) ok = handOver(fj);
      } else if (!r->second.started && fj.status().active()) {
        ok = startJob(fj, r->second.handle, r->second.started);
      }
      if (!ok) {
        st.rescan = true;
        st.nextHandOver = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.pace.pauseMs());
        break;
      }
    }
  }
  if (!st.down && now >= st.nextLook) {
    st.nextLook = now + std::chrono::milliseconds(200);
    if (runner.itemsMayHaveEnded()) {
      st.pace.changed();
      st.nextPoll = now;
      st.eager = 5;
    }
  }
  if (!st.down && std::chrono::steady_clock::now() >= st.nextPoll) {
    poll();
    st.nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.pace.pauseMs());
  }
}

bool ClusterBridge::dependencies(const FarmJob& fj, std::vector<WorkDependency>& out) const {
  // Only what the scheduler waits for as the farm would: every job event
  // joined with "and", each one met already or of a job handed over.
  std::vector<const JobDependency*> todo{fj.waits.get()};
  while (!todo.empty()) {
    const JobDependency* d = todo.back();
    todo.pop_back();
    if (!d) return false;
    if (d->kind == JobDependency::And) {
      todo.push_back(d->a.get());
      todo.push_back(d->b.get());
      continue;
    }
    if (d->kind != JobDependency::Event) return false;
    auto job = m_table.jobs().find(d->job);
    if (job == m_table.jobs().end()) return false;
    if (job->second->status().done()) {
      if (!m_book->dependencyMet(*d)) return false;  // never met: it stays blocked here
      continue;
    }
    WorkDependency w;
    const ZtString& s = d->status;
    if (s == ZtString("done") || s == ZtString("afterok") || s == ZtString("complete"))
      w.kind = WorkDependency::AfterOk;
    else if (s == ZtString("afterany"))
      w.kind = WorkDependency::AfterAny;
    else if (s == ZtString("afternotok"))
      w.kind = WorkDependency::AfterNotOk;
    else
      return false;
    auto handed = m_state.jobs.find(d->job);
    if (handed == m_state.jobs.end() || !handed->second.started) return false;
    w.handle = handed->second.handle;
    out.push_back(w);
  }
  return true;
}

bool ClusterBridge::handOver(FarmJob& fj) {
  State& st = m_state;
  WorkRunner& runner = *m_runner;
  ZtJob& job = fj.job();
  const int id = job.id();
  WorkSubmission s;
  // A job that waits for more than the scheduler can wait for is handed
  // over once the farm finds its dependency met (or it is unblocked).
  if (job.status().blocked() && fj.waits && !dependencies(fj, s.dependencies)) return true;
  const std::string type = job.prototype().length() > 0 ? job.prototype().str() : "cmdline";
  std::string refused;
  if (type != "cmdline") refused = m_runner->name() + " runs cmdline jobs only, not " + type;
  // Under root, its work is submitted as its user, whom the scheduler
  // then accounts it to; never as root unless allowed.
  FarmAccount account;
  std::string notRun;
  if (refused.empty() && !FarmAccount::forJob(fj.user(), geteuid(), m_place.allowRootJobs, account, notRun))
    refused = notRun;
  s.user = account.name;
  s.job = id;
  s.name = job.name().str();
  s.command = zt_job_command(job);
  s.priority = job.priority();
  s.held = fj.held || job.status().suspended();
  // No item runs past the item's limit, nor past the job's.
  for (int limit : {job.agenda_timeout(), job.timeout()})
    if (limit > 0 && (s.timeLimit == 0 || limit < s.timeLimit)) s.timeLimit = limit;
  ZtEnv env = job.env();
  s.directory = env.cwd().str();
  int width = 0;
  std::set<std::string> seen;
  const int n = std::min(env.keys().length(), env.values().length());
  for (int i = 0; i < n; ++i) {
    const ZtString* key = env.keys().get(i);
    const ZtString* value = env.values().get(i);
    if (!key || !value) continue;
    const std::string name = key->str();
    if (name.empty() || name.find('=') != std::string::npos || cluster_bridge::ownVariable(name) ||
        !seen.insert(name).second)
      continue;
    if (name == "ZT_FRAME_PADDING") width = value->integervalue();
    s.env.emplace_back(name, value->str());
  }
  s.env.emplace_back("ZTJOBID", std::to_string(id));
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (!w || !cluster_bridge::toRun(w->status())) continue;
    WorkItem item;
    item.index = k;
    cluster_bridge::frameVariables(w->name(), width, item.env);
    s.retries = std::max(s.retries, w->retry());
    s.items.push_back(std::move(item));
  }
  if (s.items.empty()) return true;
  std::string handle;
  if (refused.empty() && !runner.prepare(s, handle)) {
    // Its files could not be written (a full disk): it waits, and is
    // offered again after a pause.
    if (runner.transient()) {
      if (!st.unwritten)
        logLine("WARNING: cannot hand job " + std::to_string(id) + " to " + m_runner->name() + ": " +
                runner.error() + "; its work waits and ztfarm tries again (said once until it can)");
      st.unwritten = true;
      return false;
    }
    refused = m_runner->name() + " refused the job: " + runner.error();
  }
  if (refused.empty()) st.unwritten = false;
  if (!refused.empty()) {
    JobTable::Transaction change(m_table);
    m_book->failPending(fj, refused);
    m_book->finishIfDone(fj);
    m_table.outcome("job " + std::to_string(id) + ": " + refused);
    change.commit();
    return true;
  }
  {
    // Kept before it is started: a crash after this starts it again, one
    // before leaves a folder that no job names.
    JobTable::Transaction change(m_table);
    m_table.store().putRunnerJob(id, handle, false);
    m_book->note(fj, "handed over", "to " + m_runner->name() + " as " + handle);
    if (!change.commit()) {
      runner.remove(handle);
      return false;
    }
  }
  State::Job& kept = st.jobs[id];
  kept.handle = handle;
  return startJob(fj, handle, kept.started);
}

bool ClusterBridge::startJob(FarmJob& fj, const std::string& handle, bool& started) {
  State& st = m_state;
  WorkRunner& runner = *m_runner;
  const int id = fj.id();
  if (!runner.start(handle)) {
    const std::string why = runner.error();
    if (!runner.check()) {
      if (!st.down)
        logLine("WARNING: cannot start job " + std::to_string(id) + " in " + m_runner->name() + ": " + why +
                "; ztfarm keeps trying (said once until it answers)");
      st.down = true;
      return false;
    }
    // It answers, and refuses this job (an option, a partition): its
    // items fail rather than being offered again and again.
    const std::string refused = m_runner->name() + " refused the job: " + why;
    JobTable::Transaction change(m_table);
    m_book->failPending(fj, refused);
    m_book->finishIfDone(fj);
    m_table.store().putRunnerJob(id, handle, true);
    m_table.outcome("job " + std::to_string(id) + ": " + refused);
    started = change.commit();
    return true;
  }
  JobTable::Transaction change(m_table);
  m_table.store().putRunnerJob(id, handle, true);
  started = change.commit();
  st.pace.changed();
  st.nextPoll = std::min(st.nextPoll, std::chrono::steady_clock::now() + std::chrono::milliseconds(st.pace.pauseMs()));
  return true;
}

void ClusterBridge::poll() {
  State& st = m_state;
  WorkRunner& runner = *m_runner;
  std::vector<std::string> handles;
  std::vector<int> ids;
  for (const auto& e : st.jobs) {
    auto job = m_table.jobs().find(e.first);
    if (!e.second.started || job == m_table.jobs().end() || !job->second->status().active()) continue;
    handles.push_back(e.second.handle);
    ids.push_back(e.first);
  }
  if (handles.empty()) return;
  std::vector<std::vector<WorkStatus>> statuses;
  const auto asked = std::chrono::steady_clock::now();
  const bool polled = runner.poll(handles, statuses);
  m_counters.runnerPoll.add(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
  if (!polled) {
    if (!st.down)
      logLine("WARNING: " + m_runner->name() + " does not answer: " + runner.error() +
              "; its jobs keep their state and ztfarm keeps asking (said once until it answers)");
    st.down = true;
    st.pace.unchanged();
    return;
  }
  const std::string by = "by " + m_runner->name();
  bool changed = false;
  for (std::size_t h = 0; h < ids.size() && h < statuses.size(); ++h) {
    auto job = m_table.jobs().find(ids[h]);
    if (job == m_table.jobs().end()) continue;
    FarmJob& fj = *job->second;
    JobTable::Transaction change(m_table);
    // Why its first item that waits waits, as the scheduler says; the
    // items that ran past their time limit.
    std::string waits;
    bool onDependency = false;
    std::vector<int> overran;
    const int limit = fj.view().agenda_timeout();
    const long long clock = farm::now().value();
    // The limit the runner was given: the smaller of the item's and the job's.
    int slurmLimit = 0;
    for (int l : {limit, fj.view().timeout()})
      if (l > 0 && (slurmLimit == 0 || l < slurmLimit)) slurmLimit = l;
    for (const WorkStatus& s : statuses[h]) {
      const ZtWork* w = fj.view().agenda().get(s.index);
      if (!w) continue;
      const ZtStatus& now = w->status();
      switch (s.state) {
        case WorkStatus::Waiting:
          if (now.running()) {
            m_book->runnerRequeued(fj, s.index, by + (s.reason.empty() ? "" : " (" + s.reason + ")"));
            changed = true;
          } else if (waits.empty() && cluster_bridge::toRun(now)) {
            waits = s.reason;
            onDependency = s.onDependency;
          }
          break;
        case WorkStatus::Held:
          break;
        case WorkStatus::Running:
          if (cluster_bridge::toRun(now)) {
            std::int64_t start = s.start;
            std::string node;
            runner.started(handles[h], s.index, start, node);
            m_book->runnerStarted(fj, s.index, start, node, by);
            changed = true;
          } else if (now.running() && w->host().length() == 0) {
            // Seen running before its task wrote where it runs.
            std::int64_t start = 0;
            std::string node;
            if (runner.started(handles[h], s.index, start, node)) m_book->runnerOnHost(fj, s.index, node);
          }
          // Slurm keeps its limits in whole minutes and looks at them now
          // and then: ztfarm holds the item to its seconds.
          w = fj.view().agenda().get(s.index);
          if (limit > 0 && w && w->status().running() && w->timestart().value() != 0 &&
              clock - w->timestart().value() > limit)
            overran.push_back(s.index);
          break;
        case WorkStatus::Complete:
        case WorkStatus::Failed:
        case WorkStatus::Killed:
          if (now.active()) {
            // Ended between two polls: it started all the same, when and
            // where its task says.
            std::int64_t start = s.start;
            std::string node;
            const bool fresh = cluster_bridge::toRun(now);
            const bool told =
                (fresh || w->host().length() == 0) && runner.started(handles[h], s.index, start, node);
            if (fresh && (told || start > 0))
              m_book->runnerStarted(fj, s.index, start, node, by);
            else if (told)
              m_book->runnerOnHost(fj, s.index, node);
            m_book->runnerEnded(fj, s.index, s,
                                s.timedOut ? by + " (" + limitReason(slurmLimit) + ")" : by);
            changed = true;
          }
          break;
        case WorkStatus::Lost:
          if (now.active()) {
            m_book->runnerLost(fj, s.index, m_runner->name() + " no longer knows it, and it left no status");
            changed = true;
          }
          break;
      }
    }
    if (!overran.empty()) {
      // Ended there: retried (requeued) while it has retries, else cancelled.
      std::vector<int> again, end;
      for (int k : overran) (fj.view().agenda().get(k)->retry() > 0 ? again : end).push_back(k);
      const std::string why = limitReason(limit);
      if ((end.empty() || runner.cancel(handles[h], end)) && (again.empty() || runner.requeue(handles[h], again))) {
        for (int k : overran) m_book->runnerOverran(fj, k, why);
        changed = true;
      } else {
        logLine("WARNING: job " + std::to_string(fj.id()) + ": items " + why + ", and " + m_runner->name() +
                " did not end them: " + runner.error());
      }
    }
    // The farm found the job's dependency met while the scheduler still
    // waits for it, perhaps for ever: an item of the job waited for that
    // failed there and was run again leaves the scheduler's own dependency
    // never met.  The farm's word holds: it waits there no more.
    if (onDependency && !fj.status().blocked() && !fj.status().suspended() && !fj.held) {
      if (runner.release(handles[h], {})) {
        waits.clear();
        changed = true;
      } else {
        logLine("WARNING: job " + std::to_string(fj.id()) + ": its dependency is met, and " +
                m_runner->name() + " did not stop waiting for it: " + runner.error());
      }
    }
    // Items that ended while the farm still counted the job blocked (the
    // runner ran it under its own dependency before the farm saw that met)
    // could not end the job then; they end it once it is queued.
    m_book->finishIfDone(fj);
    m_book->runnerJobState(fj, "on " + m_runner->name());
    m_book->runnerWaits(fj, waits.empty() ? std::string() : "waits in " + m_runner->name() + ": " + waits);
    // Not kept: the next poll sees the same and tries again.
    change.commit();
  }
  if (changed) {
    st.pace.changed();
    st.eager = 0;
  } else if (st.eager > 0) {
    --st.eager;
    st.pace.changed();
  } else {
    st.pace.unchanged();
  }
}

std::string ClusterBridge::refuses(int action) const {
  if (m_runner->supports(action)) return "";
  const ZtCommandRow* row = zt_command(action);
  const std::string what = row && row->verb ? row->verb : row ? row->name : std::to_string(action);
  return "ztfarm runs its work on " + m_runner->name() + " (--backend), which has no counterpart of " + what +
         " (tag " + std::to_string(action) + ")";
}

FarmExecutor::Snapshot ClusterBridge::snapshot(const FarmJob& fj) const {
  Snapshot s;
  s.status = fj.status().integervalue();
  s.held = fj.held;
  s.priority = fj.priority();
  for (int k = 0; k < fj.view().agenda().length(); ++k) {
    const ZtWork* w = fj.view().agenda().get(k);
    s.items.push_back(w ? w->status().integervalue() : 0);
  }
  return s;
}

bool ClusterBridge::follow(FarmJob& fj, const Snapshot& before, std::string& error) {
  State& st = m_state;
  WorkRunner& runner = *m_runner;
  auto handed = st.jobs.find(fj.id());
  // Not handed over yet: the hand-over takes the job as it is then.
  if (handed == st.jobs.end()) return true;
  const std::string& handle = handed->second.handle;
  const auto failed = [&]() {
    error = m_runner->name() + " did not carry it out for job " + std::to_string(fj.id()) + ": " +
            runner.error();
    return false;
  };
  // Said not to answer: told at once rather than after each command's wait.
  if (st.down) {
    if (!runner.check()) return failed();
    logLine(m_runner->name() + " answers again");
    st.down = false;
  }
  if (!handed->second.started) {
    if (!runner.start(handle)) return failed();
    m_table.store().putRunnerJob(fj.id(), handle, true);
    handed->second.started = true;
  }
  const ZtStatus was(before.status);
  const ZtStatus& is = fj.status();
  st.pace.changed();
  st.nextPoll = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.pace.pauseMs());
  // Killed or failed by request: everything of it leaves the scheduler.
  if (is.done() && !was.done()) return runner.cancel(handle, {}) || failed();
  std::vector<int> cancel, requeue, hold, release, active;
  for (int k = 0; k < fj.view().agenda().length(); ++k) {
    const ZtWork* w = fj.view().agenda().get(k);
    if (!w) continue;
    const ZtStatus& a = w->status();
    if (a.active()) active.push_back(k);
    if (static_cast<std::size_t>(k) >= before.items.size() || before.items[k] == a.integervalue()) continue;
    const ZtStatus b(before.items[k]);
    if ((a.killed() || a.failed()) && b.active())
      cancel.push_back(k);
    else if (a.pending() && !cluster_bridge::toRun(b))
      requeue.push_back(k);  // it ran or ended: it runs again
    else if ((a.blocked() || a.suspended()) && b.pending())
      hold.push_back(k);
    else if (a.pending() && (b.blocked() || b.suspended()))
      release.push_back(k);
  }
  if (!cancel.empty() && !runner.cancel(handle, cancel)) return failed();
  if (!requeue.empty() && !runner.requeue(handle, requeue)) return failed();
  if (!hold.empty() && !runner.hold(handle, hold)) return failed();
  if (!release.empty() && !runner.release(handle, release)) return failed();
  // Blocked by request or suspended: nothing more starts.  Unblocked: it
  // also waits for nothing more (as the farm dropped its dependency).
  // Resumed: its items go on, still waiting for what they waited for.
  if (((fj.held && !before.held) || (is.suspended() && !was.suspended())) && !runner.hold(handle, {}))
    return failed();
  if (was.blocked() && !is.blocked() && !is.suspended() && !runner.release(handle, {})) return failed();
  if (was.suspended() && !is.suspended() && !fj.held && !active.empty() && !runner.release(handle, active))
    return failed();
  if (fj.priority() != before.priority && !runner.setPriority(handle, fj.priority())) return failed();
  return true;
}

bool ClusterBridge::itemLog(const FarmJob& fj, int index, bool error, int pos, int len, std::string& text) {
  auto handed = m_state.jobs.find(fj.id());
  if (handed == m_state.jobs.end()) return false;
  const std::string path = m_runner->outputPath(handed->second.handle, index, error);
  // The item's standard output as a job process's part of its log opens:
  // with the command it runs (zt log ID:ITEM shows what follows it).
  const std::string opens =
      !error && access(path.c_str(), F_OK) == 0 ? "COMMAND: " + zt_job_command(fj.view()) + "\n" : std::string();
  text.clear();
  if (static_cast<std::size_t>(pos) < opens.size()) text = opens.substr(static_cast<std::size_t>(pos), len);
  const long from = std::max(0L, static_cast<long>(pos) - static_cast<long>(opens.size()));
  text += cluster_bridge::readPart(path, from, static_cast<long>(len) - static_cast<long>(text.size()));
  return true;
}

bool ClusterBridge::jobLog(const FarmJob& fj, bool error, int pos, int len, std::string& text) {
  auto handed = m_state.jobs.find(fj.id());
  if (handed == m_state.jobs.end()) return false;
  // Laid out as a job process's log: each item's part opens with its "got
  // work:" line (and, on standard output, the command it runs), then what
  // it wrote.  Only the stretch asked for is read of each file.
  const std::string command = zt_job_command(fj.view());
  text.clear();
  long at = 0;  // where the next piece begins in the whole
  const long from = pos, to = static_cast<long>(pos) + len;
  const auto take = [&](const std::string& piece) {
    const long end = at + static_cast<long>(piece.size());
    if (end > from && at < to) {
      const long a = std::max(from, at), b = std::min(to, end);
      text.append(piece, static_cast<std::size_t>(a - at), static_cast<std::size_t>(b - a));
    }
    at = end;
  };
  const ZtWorkList& agenda = fj.view().agenda();
  for (int k = 0; k < agenda.length() && at < to; ++k) {
    const ZtWork* w = agenda.get(k);
    if (!w) continue;
    const std::string path = m_runner->outputPath(handed->second.handle, k, error);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    take("got work: " + std::to_string(fj.id()) + ":" + w->name().str() + " - running\n" +
         (error ? std::string() : "COMMAND: " + command + "\n"));
    const long size = static_cast<long>(st.st_size);
    if (at + size > from && at < to) {
      const long a = std::max(from, at), b = std::min(to, at + size);
      std::string part = cluster_bridge::readPart(path, a - at, b - a);
      // Shorter when the file shrank meanwhile (the item was requeued):
      // what follows keeps its place.
      part.resize(static_cast<std::size_t>(b - a), '\n');
      text += part;
    }
    at += size;
    // A part that does not end its last line is ended here, so that the
    // next item's line stands on its own.
    if (size > 0) {
      const std::string last = cluster_bridge::readPart(path, size - 1, 1);
      if (last != "\n") take("\n");
    }
  }
  return true;
}

bool ClusterBridge::hosts(ZtHostList& list, std::string& error) {
  std::vector<WorkNode> nodes;
  // Said not to answer: a quick look first, rather than sinfo's long wait.
  if ((m_state.down && !m_runner->check()) || !m_runner->nodes(nodes)) {
    error = m_runner->name() + ": " + m_runner->error();
    return false;
  }
  for (const WorkNode& n : nodes) {
    auto host = std::make_unique<ZtHost>();
    host->name(ZtString(n.name));
    host->jobtypes(ZtString("cmdline"));
    host->description(ZtString(m_runner->name() + " node, " + n.state));
    char load[32];
    std::snprintf(load, sizeof load, "%.2f", n.load);
    host->stats(ZtString("slots=" + std::to_string(n.cpus) + " busy=" + std::to_string(n.cpusBusy) + " load=" + load +
                         " state=" + n.state));
    host->resources(ZtString("host.processors=" + std::to_string(n.cpus) +
                             " host.memory=" + std::to_string(n.memoryMb)));
    list.push(std::move(host));
  }
  return true;
}
