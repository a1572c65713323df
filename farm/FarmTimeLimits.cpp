// The time limits of jobs and of their work items (see Farm.h): what runs
// past its limit is failed, in one change, and only once that is kept are
// its job processes ended.
//
// An item's job process is stopped (SIGSTOP) while the rest of its session,
// the item's commands and what they started, gets SIGTERM: stopped, it can
// neither report the item, nor take the next one, nor kill its commands
// before they have had their grace.  Once nothing but the job process is
// left of the session, or the grace is over, the whole session gets
// SIGKILL.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Farm.h"
#include "FarmInternal.h"
#include "FarmRunner.h"
#include "JobBook.h"
#include "JobTable.h"
#include "ProcessGroups.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtWork.h"

using namespace farm;

namespace farm_time_limits {
namespace {

using Clock = std::chrono::steady_clock;

// Whether a process of the session that leader leads, other than the
// leader itself, is alive (not a zombie).
bool othersAlive(pid_t leader) {
  bool any = false;
  procs::eachProcess([&](pid_t pid, const procs::Stat& st) {
    if (pid != leader && st.session == leader && st.state != 'Z') any = true;
  });
  return any;
}

}  // namespace
}  // namespace farm_time_limits

std::string Farm::limitReason(int seconds) { return "ran past its time limit of " + std::to_string(seconds) + " s"; }

void Farm::armJobLimit(const FarmJob& fj, bool fromStart) {
  const ZtJob& job = fj.view();
  if (job.timeout() <= 0 || !job.status().active() || m_jobDeadlines.count(job.id())) return;
  // A start before this run of ztfarm is known to the second only, and
  // counted from the end of that second.
  const auto now = farm_time_limits::Clock::now();
  long long ran = 0;
  if (fromStart && job.timestart().value() != 0)
    ran = std::max(0LL, static_cast<long long>(farm::now().value()) - job.timestart().value() - 1);
  m_jobDeadlines[job.id()] = now - std::chrono::seconds(ran) + std::chrono::seconds(job.timeout());
}

void Farm::terminateInstance(pid_t pid, Instance& inst, const std::string& why) {
  auto mark = m_marks.find(pid);
  if (mark != m_marks.end()) {
    ::kill(pid, SIGSTOP);
    procs::signalSession(mark->second, SIGTERM);
    // The job process had a SIGTERM too: it stays pending while stopped.
  } else {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  inst.ended = true;
  inst.terminating = true;
  inst.endedWhy = why;
  inst.killAt = farm_time_limits::Clock::now() + kKillGrace;
}

void Farm::checkTimeLimits() {
  const auto now = farm_time_limits::Clock::now();
  // Sessions in their grace: SIGKILL once it is over, or once nothing
  // but their stopped job process is left.
  for (auto& e : m_instances) {
    Instance& inst = e.second;
    if (!inst.terminating) continue;
    if (now >= inst.killAt || !farm_time_limits::othersAlive(e.first)) {
      signalJobProcess(e.first, SIGKILL);
      inst.terminating = false;
    }
  }
  if (now < m_limitsPausedUntil) return;
  // Items: each instance runs one at a time.
  std::vector<pid_t> overran;
  for (auto& e : m_instances) {
    const Instance& inst = e.second;
    if (inst.ended || !inst.limited || inst.item < 0 || now < inst.itemDeadline) continue;
    overran.push_back(e.first);
  }
  for (pid_t pid : overran) {
    Instance& inst = m_instances[pid];
    auto it = m_table->jobs().find(inst.job);
    if (it == m_table->jobs().end()) continue;
    FarmJob& fj = *it->second;
    const ZtWork* w = fj.view().agenda().get(inst.item);
    // Ended, requeued or stopped by request meanwhile: nothing to end.
    if (!w || !w->status().running() || w->subid() != inst.sub) {
      inst.limited = false;
      continue;
    }
    const std::string why = limitReason(fj.view().agenda_timeout());
    const std::string item = w->name().str();
    JobTable::Transaction change(*m_table);
    m_book->itemOverran(fj, inst.item, inst.sub, why);
    if (!change.commit()) {
      // Not kept: it runs on, and is looked at again in a while.
      m_limitsPausedUntil = now + std::chrono::seconds(1);
      return;
    }
    terminateInstance(pid, inst, why);
    logLine("job " + std::to_string(inst.job) + ": item " + item + " " + why + "; its job process is ended");
  }
  // Jobs.
  std::vector<int> jobs;
  for (const auto& d : m_jobDeadlines)
    if (now >= d.second) jobs.push_back(d.first);
  for (int id : jobs) {
    auto it = m_table->jobs().find(id);
    if (it == m_table->jobs().end() || !it->second->status().active()) {
      m_jobDeadlines.erase(id);
      continue;
    }
    FarmJob& fj = *it->second;
    const std::string why = limitReason(fj.view().timeout());
    const FarmRunnerSnapshot before = m_options.runner ? runnerSnapshot(fj) : FarmRunnerSnapshot();
    JobTable::Transaction change(*m_table);
    m_book->jobOverran(fj, why);
    std::string runnerError;
    if (m_options.runner && !runnerFollow(fj, before, runnerError)) {
      // The scheduler did not cancel its work: the job stays as it was
      // (the guard undoes the change), and is looked at again in a while.
      logLine("WARNING: job " + std::to_string(id) + " " + why + ", and " + runnerError);
      m_limitsPausedUntil = now + std::chrono::seconds(3);
      return;
    }
    if (!change.commit()) {
      m_limitsPausedUntil = now + std::chrono::seconds(1);
      return;
    }
    m_jobDeadlines.erase(id);
    for (auto& e : m_instances)
      if (e.second.job == id && !e.second.terminating && !e.second.ended) terminateInstance(e.first, e.second, why);
    logLine("job " + std::to_string(id) + " failed: " + why);
  }
}
