// The farm's own job processes on this host (see LocalExecutor.h).
//
// Time limits: a job's `timeout` counts from its start, an item's (the
// job's `agenda_timeout`) from the item's; seconds, none when 0 or less.
// What runs past its limit is failed, in one change, and only once that is
// kept are its job processes ended.  An item's job process is stopped
// (SIGSTOP) while the rest of its session, the item's commands and what
// they started, gets SIGTERM: stopped, it can neither report the item, nor
// take the next one, nor kill its commands before they have had their
// grace.  Once nothing but the job process is left of the session, or the
// grace is over, the whole session gets SIGKILL.
//
// Sessions: nothing a job process started outlives it, nor ztfarm (see
// ProcessGroups.h).
#include "LocalExecutor.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FarmAccount.h"
#include "FarmChildProgram.h"
#include "FarmCommon.h"
#include "JobBook.h"
#include "JobTable.h"
#include "common/farm/ZtAssignment.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtLog.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobConfig.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/net/ZtEnv.h"

using namespace farm;

namespace local_executor {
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
}  // namespace local_executor

// --- the round ------------------------------------------------------------------

void LocalExecutor::recover() { endLeftSessions(m_table.store()); }

void LocalExecutor::settle() {
  reap();
  checkTimeLimits();
}

int LocalExecutor::freeSlots(std::chrono::steady_clock::time_point now) const {
  if (now < m_pauseUntil) return 0;
  return m_place.slots - static_cast<int>(m_instances.size());
}

bool LocalExecutor::preempted(int job, int sub) const {
  const Instance* inst = instance(job, sub);
  return inst && inst->preempted;
}

bool LocalExecutor::tookNoWork(int job, int sub) const {
  const Instance* inst = instance(job, sub);
  return inst && !inst->tookWork;
}

void LocalExecutor::tookWork(int job, int sub, int item, bool kept, int itemLimit) {
  Instance* inst = instance(job, sub);
  if (inst) inst->tookWork = true;
  // Not kept: no work handed out (the job process ends; the item waits).
  if (!kept) return;
  FarmExecutor::tookWork(job, sub, item, kept, itemLimit);
  if (inst) {
    // Its time limit counts from now.
    inst->item = item;
    inst->limited = itemLimit > 0;
    inst->itemDeadline = local_executor::Clock::now() + std::chrono::seconds(std::max(0, itemLimit));
  }
}

void LocalExecutor::shutdown() {
  for (auto& i : m_instances) signalJobProcess(i.first, SIGKILL);
  for (auto& i : m_instances) endJobProcess(i.first);
  m_instances.clear();
}

bool LocalExecutor::hosts(ZtHostList& out, std::string&) {
  out.push(thisHost());
  return true;
}

void LocalExecutor::addInstances(ZtHost& host) const {
  for (auto& i : m_instances) {
    const FarmJob* found = m_table.find(i.second.job);
    if (!found) continue;
    const ZtSubjobList& subs = found->job().subjobs();
    for (int k = 0; k < subs.length(); ++k)
      if (subs.get(k) && subs.get(k)->id() == i.second.sub) host.subjobs().push(std::make_unique<ZtSubjob>(*subs.get(k)));
  }
}

// --- what the book asks ------------------------------------------------------------

LocalExecutor::Instance* LocalExecutor::instance(int job, int sub) {
  for (auto& i : m_instances)
    if (i.second.job == job && i.second.sub == sub) return &i.second;
  return nullptr;
}

const LocalExecutor::Instance* LocalExecutor::instance(int job, int sub) const {
  for (auto& i : m_instances)
    if (i.second.job == job && i.second.sub == sub) return &i.second;
  return nullptr;
}

void LocalExecutor::endInstances(FarmJob& fj, int sub) {
  ZtJob& job = fj.job();
  for (auto& i : m_instances) {
    if (i.second.job != job.id() || (sub >= 0 && i.second.sub != sub)) continue;
    signalJobProcess(i.first, SIGKILL);
    i.second.ended = true;
    m_book->setInstance(fj, i.second.sub, ZT_STATUS_KILLED);
  }
}

int LocalExecutor::preemptInstances(FarmJob& fj, int sub) {
  int n = 0;
  for (auto& i : m_instances) {
    if (i.second.job != fj.id() || (sub >= 0 && i.second.sub != sub)) continue;
    if (i.second.preempted || i.second.ended) continue;
    i.second.preempted = true;
    ++n;
  }
  return n;
}

bool LocalExecutor::itemStopped(const ZtWork& w) {
  if (!w.status().suspended() || w.subid() < 0) return false;
  const Instance* i = instance(w.pid(), w.subid());
  return i && i->stopped;
}

bool LocalExecutor::pauseInstance(int job, int sub, bool stop) {
  bool found = false;
  for (auto& e : m_instances) {
    if (e.second.job != job || e.second.sub != sub) continue;
    found = true;
    signalJobProcess(e.first, stop ? SIGSTOP : SIGCONT);
    if (stop) {
      e.second.stopped = true;
      e.second.stoppedAt = local_executor::Clock::now();
      return true;
    }
    e.second.stopped = false;
    // Its item's time limit does not count the time it was stopped.
    e.second.itemDeadline += local_executor::Clock::now() - e.second.stoppedAt;
  }
  return found;
}

int LocalExecutor::liveProcesses(int job) const {
  int n = 0;
  for (const auto& i : m_instances)
    if (i.second.job == job) ++n;
  return n;
}

void LocalExecutor::dropProcesses(int job) {
  for (auto& i : m_instances)
    if (i.second.job == job && !i.second.ended) {
      ::kill(-i.first, SIGKILL);
      i.second.ended = true;
    }
}

void LocalExecutor::stopItem(const ZtWork& w) {
  // An instance runs one item at a time: the item ends with its process.
  if (!w.status().running() && !itemStopped(w)) return;
  if (FarmJob* found = m_table.find(w.pid())) endInstances(*found, w.subid());
}

// --- starts and ends ------------------------------------------------------------------

bool LocalExecutor::spawn(FarmJob& fj) {
  ZtJob& job = fj.job();
  const ZtString type = job.prototype().length() > 0 ? job.prototype() : ZtString("cmdline");
  ZtString path = ZtEnv::valueEnv(ZtString("ZTPATH"));
  path += ':';
  path += ZtString(m_place.types);
  ZtJobConfig config(type, path);
  const std::string module = config.execute_library().str();
  if (!config.valid() || module.empty() || module.back() == '/' ||
      access(module.c_str(), X_OK) != 0) {
    JobTable::Transaction change(m_table);
    m_book->failPending(fj, "no runnable job type " + type.str());
    m_table.outcome("job " + std::to_string(job.id()) + ": no runnable job type " + type.str());
    m_book->finishIfDone(fj);
    change.commit();
    return false;
  }

  // Whose the job process is: under root, the job's user's.
  FarmAccount account;
  std::string refused;
  if (!FarmAccount::forJob(fj.user(), geteuid(), m_place.allowRootJobs, account, refused)) {
    JobTable::Transaction change(m_table);
    m_book->failPending(fj, refused);
    m_table.outcome("job " + std::to_string(job.id()) + ": " + refused);
    m_book->finishIfDone(fj);
    change.commit();
    return false;
  }

  const int sub = fj.nextSub++;
  const ZtString logdir(m_place.logdir.c_str());
  makeJobLogDir(m_place.logdir, job.id());
  const ZtString out = ZtLog::joblogfile(logdir, job.id(), sub, ZT_LOG_OUT);
  const ZtString err = ZtLog::joblogfile(logdir, job.id(), sub, ZT_LOG_ERR);
  const int fdOut = open(out.value(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int fdErr = open(err.value(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Its logs are its user's, as the files its commands write are.
  if (!account.name.empty())
    for (int fd : {fdOut, fdErr})
      if (fd >= 0) (void)!fchown(fd, account.uid, account.gid);
  const std::string jobid = std::to_string(job.id());
  std::vector<std::pair<std::string, std::string>> variables = {
      {"ZTJOBID", jobid}, {"ZTSUBID", std::to_string(sub)}, {"ZTPGRPID", jobid}, {"ZT_SUPERVISOR", m_self}};
  // Its worker: this farm, by number, and the account whose socket it must
  // be (no other account's, should one hold the port while the farm is away).
  if (m_workerPort > 0)
    variables.insert(variables.end(), {{"ZT_WORKER_ADDRESS", "127.0.0.1"},
                                       {"ZT_WORKER_PORT", std::to_string(m_workerPort)},
                                       {"ZT_WORKER_UID", std::to_string(geteuid())}});
  FarmChildProgram program(module, {module}, variables, {"ZT_DOMAIN"}, FarmChildProgram::Base::Login);
  program.runAs(account);
  // Run as another account, it gets the flight-check folder open (the data
  // folder stays closed to it).
  int checks = -1;
  if (!account.name.empty()) {
    checks = open((m_place.data + "/flightCheck").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (checks >= 0) program.pass(checks, kFlightCheckFd);
  }
  const pid_t pid = startFarmChild(program, fdOut, fdErr, true);
  if (fdOut >= 0) close(fdOut);
  if (fdErr >= 0) close(fdErr);
  if (checks >= 0) close(checks);
  if (pid < 0) {
    logLine(std::string("ERROR: fork: ") + strerror(errno));
    return false;
  }
  markJobProcess(pid);
  m_instances[pid] = Instance{job.id(), sub, false, {}};
  armJobLimit(fj, false);
  ++fj.live;
  JobTable::Transaction change(m_table);
  m_book->startInstance(fj, sub, static_cast<int>(pid));
  if (!change.commit()) {
    // Not kept: the process that the state does not know of ends now, and
    // nothing more starts for a while.
    ::kill(-pid, SIGKILL);
    m_instances[pid].ended = true;
    m_instances[pid].unrecorded = true;
    m_pauseUntil = local_executor::Clock::now() + std::chrono::seconds(1);
    return false;
  }
  return true;
}

void LocalExecutor::reap() {
  if (!m_endsNotKept.empty() && local_executor::Clock::now() >= m_nextEndRetry) {
    std::vector<InstanceEnd> again;
    again.swap(m_endsNotKept);
    for (const InstanceEnd& e : again) recordEnd(e);
  }
  for (;;) {
    int status = 0;
    const pid_t pid = reapChild(status);
    if (pid <= 0) return;
    auto it = m_instances.find(pid);
    if (it == m_instances.end()) continue;
    const Instance inst = it->second;
    m_instances.erase(it);
    FarmJob* found = m_table.find(inst.job);
    if (!found) continue;
    --found->live;
    if (inst.unrecorded) continue;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    recordEnd({inst.job, inst.sub, inst.ended, ok, inst.stopped, inst.tookWork, inst.endedWhy});
  }
}

void LocalExecutor::recordEnd(const InstanceEnd& e) {
  FarmJob* found = m_table.find(e.job);
  if (!found) return;
  JobTable::Transaction change(m_table);
  m_book->endInstance(*found, e.sub, e.ended, e.ok, e.stopped, e.tookWork, e.why);
  if (change.commit()) return;
  m_endsNotKept.push_back(e);
  m_nextEndRetry = local_executor::Clock::now() + std::chrono::seconds(1);
}

// --- time limits ------------------------------------------------------------------------

void LocalExecutor::terminateInstance(pid_t pid, Instance& inst, const std::string& why) {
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
  inst.killAt = local_executor::Clock::now() + kKillGrace;
}

void LocalExecutor::endOverran(int job, const std::string& why) {
  for (auto& e : m_instances)
    if (e.second.job == job && !e.second.terminating && !e.second.ended) terminateInstance(e.first, e.second, why);
}

void LocalExecutor::checkTimeLimits() {
  const auto now = local_executor::Clock::now();
  // Sessions in their grace: SIGKILL once it is over, or once nothing
  // but their stopped job process is left.
  for (auto& e : m_instances) {
    Instance& inst = e.second;
    if (!inst.terminating) continue;
    if (now >= inst.killAt || !local_executor::othersAlive(e.first)) {
      signalJobProcess(e.first, SIGKILL);
      inst.terminating = false;
    }
  }
  if (now < m_limitsPausedUntil) return;
  // Items: each instance runs one at a time.  A stopped (suspended) one
  // is looked at once it runs again, its deadline moved by the time it was
  // stopped.
  std::vector<pid_t> overran;
  for (auto& e : m_instances) {
    const Instance& inst = e.second;
    if (inst.ended || !inst.limited || inst.item < 0 || inst.stopped || now < inst.itemDeadline) continue;
    overran.push_back(e.first);
  }
  for (pid_t pid : overran) {
    Instance& inst = m_instances[pid];
    FarmJob* found = m_table.find(inst.job);
    if (!found) continue;
    FarmJob& fj = *found;
    const ZtWork* w = fj.view().agenda().get(inst.item);
    // Ended, requeued or stopped by request meanwhile: nothing to end.
    if (!w || !w->status().running() || w->subid() != inst.sub) {
      inst.limited = false;
      continue;
    }
    const std::string why = limitReason(fj.view().agenda_timeout());
    const std::string item = w->name().str();
    JobTable::Transaction change(m_table);
    m_book->itemOverran(fj, inst.item, inst.sub, why);
    if (!change.commit()) {
      // Not kept: it runs on, and is looked at again in a while.
      m_limitsPausedUntil = now + std::chrono::seconds(1);
      return;
    }
    terminateInstance(pid, inst, why);
    logLine("job " + std::to_string(inst.job) + ": item " + item + " " + why + "; its job process is ended");
  }
  checkJobLimits(now);
}

// --- the sessions of job processes ------------------------------------------------------

void LocalExecutor::markJobProcess(pid_t pid) {
  ProcessMark mark;
  if (!procs::markOf(pid, mark)) return;
  m_marks[pid] = mark;
  if (!m_table.store().putSession(static_cast<int>(pid), mark.start, mark.boot))
    m_sessionsNotSaved.say("ERROR: state: " + m_table.store().error());
  else
    m_sessionsNotSaved.over("state: job processes' sessions are saved again");
}

void LocalExecutor::signalJobProcess(pid_t pid, int sig) {
  auto it = m_marks.find(pid);
  if (it != m_marks.end()) {
    procs::signalSession(it->second, sig);
  } else {
    // Unmarked (its start time could not be read): its group, and itself
    // in case it has not made its session yet.
    ::kill(-pid, sig);
    ::kill(pid, sig);
  }
}

void LocalExecutor::endJobProcess(pid_t pid) {
  auto it = m_marks.find(pid);
  if (it != m_marks.end()) {
    procs::endSession(it->second);
  } else {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  waitpid(pid, nullptr, 0);
  if (it != m_marks.end()) {
    // The zombie reaped, what was left of the session is ended once more.
    procs::endSession(it->second);
    m_marks.erase(it);
    m_table.store().removeSession(static_cast<int>(pid));
  }
}

pid_t LocalExecutor::reapChild(int& status) {
  // Looked at first without reaping: while the job process is a zombie its
  // pid, and with it its session's id, belongs to no one else.
  siginfo_t info;
  info.si_pid = 0;
  if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid <= 0) return 0;
  const pid_t pid = info.si_pid;
  auto it = m_marks.find(pid);
  if (it != m_marks.end()) procs::endSession(it->second);
  const pid_t reaped = waitpid(pid, &status, 0);
  if (it != m_marks.end()) {
    m_marks.erase(it);
    if (!m_table.store().removeSession(static_cast<int>(pid)))
      m_sessionsNotSaved.say("ERROR: state: " + m_table.store().error());
  }
  return reaped;
}

void LocalExecutor::endLeftSessions(FarmStore& store) {
  std::vector<ProcessMark> left;
  store.eachSession([&](int pid, unsigned long long start, const std::string& boot) {
    ProcessMark mark;
    mark.pid = pid;
    mark.start = start;
    mark.boot = boot;
    left.push_back(mark);
  });
  for (const ProcessMark& mark : left) {
    const int ended = procs::endSession(mark);
    if (ended > 0)
      logLine("ended " + std::to_string(ended) + " process(es) left by job process " +
              std::to_string(mark.pid) + " of the last run");
    if (!store.removeSession(static_cast<int>(mark.pid))) logLine("ERROR: state: " + store.error());
  }
}

// --- the worker port ------------------------------------------------------------------------

void LocalExecutor::workerAssignments(ZtMessage&, ZtMessage& answer, long long peer) {
  // One assignment per running job process: its job (without the agenda),
  // its instance and the items it told this worker it started.
  // A job process sees those of its own account only.
  ZtAssignmentList* list = newContent<ZtAssignmentList>(answer);
  for (auto& i : m_instances) {
    FarmJob* found = m_table.find(i.second.job);
    if (!found) continue;
    if (peer < 0 || !jobRunsAs(i.second.job, static_cast<uid_t>(peer))) continue;
    ZtJob& job = found->job();
    ZtAssignment* a = new ZtAssignment;
    ZtWorkList agenda(std::move(job.agenda()));
    a->job(job);
    job.agenda() = std::move(agenda);
    for (int k = 0; k < job.subjobs().length(); ++k) {
      const ZtSubjob* s = job.subjobs().get(k);
      if (s && s->id() == i.second.sub) {
        a->subjob(*s);
        a->timestart() = s->timestart();
      }
    }
    a->procid(static_cast<int>(i.first));
    for (const auto& w : i.second.reported) a->work().set(new ZtWork(w.second), ZtString(w.first));
    list->push(a);
  }
}

void LocalExecutor::workerReport(ZtMessage& request, ZtMessage& answer, long long) {
  // The copy of an item report that a job process sends its worker once it
  // has told the job's sub-supervisor (ztfarm's own port) that it started.
  const ZtWork* in = contentAs<ZtWork>(request);
  if (!in) return answerError(answer, "a work report carries a work item");
  for (auto& i : m_instances) {
    if (i.second.job != in->pid() || i.second.sub != in->subid()) continue;
    // Bounded by the job's own agenda: a name it does not hold is not kept.
    FarmJob* found = m_table.find(in->pid());
    if (!found) break;
    const ZtWorkList& agenda = found->job().agenda();
    for (int k = 0; k < agenda.length(); ++k) {
      if (agenda.get(k) && agenda.get(k)->name() == in->name()) {
        i.second.reported[in->name().str()] = *in;
        return;
      }
    }
    return answerError(answer, "job " + std::to_string(in->pid()) + " has no work item " + in->name().str());
  }
  answerError(answer, "no job process " + std::to_string(in->pid()) + "." + std::to_string(in->subid()) +
                                       " runs on this worker");
}
