// What every place the farm's work runs keeps alike (see FarmExecutor.h):
// the room in the data folder, the jobs' own time limits and the worker
// port's door.
//
// The worker port's door: a job process tells and asks its worker about
// the jobs of its own account only.  The account is the kernel's answer for
// the connection (the caller ztfarm learned where it accepted it), not
// anything the request holds, so the wire stays as it is and a process of
// one user cannot report for, read or change the assignment of another's
// job.  Processes of one account are not told apart: they could act on each
// other's jobs as clients anyway.
#include "FarmExecutor.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FarmAccount.h"
#include "FarmCommon.h"
#include "JobBook.h"
#include "JobTable.h"
#include "common/farm/ZtAssignment.h"
#include "common/farm/ZtHost.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/values/ZtHostReadings.h"
#include "utils/config/ZtConfig.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/net/ZtAddress.h"
#include "utils/record/ZtStringHash.h"

using namespace farm;

namespace farm_executor {
namespace {

// This machine's name as its host records give it; "127.0.0.1" when the
// system cannot tell.
std::string machineName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "127.0.0.1";
  return name;
}


}  // namespace
}  // namespace farm_executor

FarmExecutor::FarmExecutor(JobTable& table, const Place& place)
    : m_table(table), m_place(place), m_host(farm_executor::machineName()) {}

FarmExecutor::~FarmExecutor() = default;

void FarmExecutor::tookWork(int job, int, int item, bool kept, int) {
  if (kept) m_fullAtStart[{job, item}] = m_fullSeen + m_table.fullCommits();
}

bool FarmExecutor::itemLog(const FarmJob&, int, bool, int, int, std::string&) { return false; }

bool FarmExecutor::jobLog(const FarmJob&, bool, int, int, std::string&) { return false; }

std::string FarmExecutor::refuses(int) const { return ""; }

FarmExecutor::Snapshot FarmExecutor::snapshot(const FarmJob&) const { return Snapshot(); }

bool FarmExecutor::follow(FarmJob&, const Snapshot&, std::string&) { return true; }

// --- room in the data folder --------------------------------------------------

bool FarmExecutor::lookAtRoom(bool now) {
  const auto at = std::chrono::steady_clock::now();
  if (!now && at < m_nextRoomLook) return m_full;
  m_nextRoomLook = at + std::chrono::milliseconds(20);
  struct statvfs st;
  if (statvfs(m_place.logdir.c_str(), &st) != 0) return m_full;
  // The blocks ztfarm's user may take (root also takes those kept back
  // for it), and files: none left, and what its work writes is lost.
  const unsigned long long blocks = geteuid() == 0 ? st.f_bfree : st.f_bavail;
  const bool full = blocks == 0 || (st.f_files > 0 && st.f_favail == 0);
  if (full) ++m_fullSeen;
  if (full != m_full)
    logLine(full ? "WARNING: the data folder " + m_place.data +
                       " is full: what running work writes to its log is lost until there is room"
                 : "the data folder " + m_place.data + " has room again");
  m_full = full;
  return full;
}

std::string FarmExecutor::outputCutShort(int job, int index) {
  const bool fullNow = lookAtRoom(true);
  auto it = m_fullAtStart.find({job, index});
  const bool moved = it != m_fullAtStart.end() && it->second != m_fullSeen + m_table.fullCommits();
  if (!fullNow && !moved) return "";
  return "its output may have been cut short: the data folder was full while it ran";
}

void FarmExecutor::jobRemoved(int job) {
  m_fullAtStart.erase(m_fullAtStart.lower_bound({job, 0}), m_fullAtStart.lower_bound({job + 1, 0}));
}

// --- the jobs' own time limits: a job's `timeout` counts from its start -------

std::string FarmExecutor::limitReason(int seconds) {
  return "ran past its time limit of " + std::to_string(seconds) + " s";
}

void FarmExecutor::armJobLimit(const FarmJob& fj, bool fromStart) {
  const ZtJob& job = fj.view();
  if (job.timeout() <= 0 || !job.status().active() || m_jobDeadlines.count(job.id())) return;
  // A start before this run of ztfarm is known to the second only, and
  // counted from the end of that second.
  const auto now = std::chrono::steady_clock::now();
  long long ran = 0;
  if (fromStart && job.timestart().value() != 0)
    ran = std::max(0LL, static_cast<long long>(farm::now().value()) - job.timestart().value() - 1);
  m_jobDeadlines[job.id()] = now - std::chrono::seconds(ran) + std::chrono::seconds(job.timeout());
}

void FarmExecutor::jobEnded(int job) { m_jobDeadlines.erase(job); }

bool FarmExecutor::checkJobLimits(std::chrono::steady_clock::time_point now) {
  std::vector<int> jobs;
  for (const auto& d : m_jobDeadlines)
    if (now >= d.second) jobs.push_back(d.first);
  for (int id : jobs) {
    FarmJob* found = m_table.find(id);
    if (!found || !found->status().active()) {
      m_jobDeadlines.erase(id);
      continue;
    }
    FarmJob& fj = *found;
    const std::string why = limitReason(fj.view().timeout());
    const Snapshot before = snapshot(fj);
    JobTable::Transaction change(m_table);
    m_book->jobOverran(fj, why);
    std::string notFollowed;
    if (!follow(fj, before, notFollowed)) {
      // Where the work runs, it was not ended: the job stays as it was
      // (the guard undoes the change), and is looked at again in a while.
      logLine("WARNING: job " + std::to_string(id) + " " + why + ", and " + notFollowed);
      m_limitsPausedUntil = now + std::chrono::seconds(3);
      return false;
    }
    if (!change.commit()) {
      m_limitsPausedUntil = now + std::chrono::seconds(1);
      return false;
    }
    m_jobDeadlines.erase(id);
    endOverran(id, why);
    logLine("job " + std::to_string(id) + " failed: " + why);
  }
  return true;
}

// --- the worker port ------------------------------------------------------------

bool FarmExecutor::jobRunsAs(int job, uid_t uid) const {
  const FarmJob* found = m_table.find(job);
  if (!found) return false;
  const uid_t self = geteuid();
  FarmAccount account;
  std::string why;
  if (!FarmAccount::forJob(found->user(), self, m_place.allowRootJobs, account, why)) return false;
  return (account.name.empty() ? self : account.uid) == uid;
}

bool FarmExecutor::workerMay(int tag, ZtMessage& request, ZtMessage& answer, long long peer) {
  // The job the request is about; 0: it names none.
  int job = 0;
  switch (tag) {
    case ZT_MSG_JOB_INFO:
      if (const ZtJobId* id = contentAs<ZtJobId>(request)) job = id->id();
      break;
    case ZT_MSG_REPORT_JOB:
      if (const ZtSubjob* s = contentAs<ZtSubjob>(request)) job = s->pid();
      break;
    case ZT_MSG_REPORT_WORK:
      if (const ZtWork* w = contentAs<ZtWork>(request)) job = w->pid();
      break;
    case ZT_MSG_GET_VARIABLE:
      if (const ZtVariableId* v = contentAs<ZtVariableId>(request))
        if (v->cls() == ZT_VARIABLE_JOB || v->cls() == ZT_VARIABLE_SCOPED) job = v->pid();
      break;
    case ZT_MSG_SET_VARIABLE:
      if (const ZtVariable* v = contentAs<ZtVariable>(request))
        if (v->cls() == ZT_VARIABLE_JOB || v->cls() == ZT_VARIABLE_SCOPED) job = v->pid();
      break;
    default:
      return true;
  }
  // A job that is not there is the handler's to answer for.
  if (job <= 0 || !m_table.find(job)) return true;
  if (peer >= 0 && jobRunsAs(job, static_cast<uid_t>(peer))) return true;
  const std::string why = "ztfarm's worker: job " + std::to_string(job) +
                          " is not one of the asking process's account";
  logLine("refused: " + why + " (tag " + std::to_string(tag) + ", account " +
          (peer >= 0 ? std::to_string(peer) : std::string("unknown")) + ")");
  answer.tag(ZT_MSG_NAK);
  auto e = std::make_unique<ZtError>(ZtErr::Text);
  e->set(ZtString("ERROR"), ZtString(why));
  answer.content(std::move(e));
  return false;
}

std::unique_ptr<ZtHost> FarmExecutor::thisHost() const {
  auto host = std::make_unique<ZtHost>();
  host->name(ZtString(m_host));
  host->address(ZtAddress(m_place.address == 0 ? 0x7F000001 : m_place.address));
  host->jobtypes(ZtString("cmdline"));
  host->description(ZtString("ztfarm: a farm on one machine"));
  ZtString stats = ZtString("slots=") + m_place.slots + " busy=" + busy();
  ZtStringHash readings;
  ZtHostReadings().read(readings);
  float load = 0;
  if (ZtHostReadings().loadAverage(load)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(load));
    stats += ZtString(" load=") + ZtString(buf);
  }
  int idle = 0;
  if (ZtHostReadings().idleSeconds(idle)) stats += ZtString(" idle=") + idle;
  host->stats(stats);
  host->resources(ZtString("host.processors=") + m_place.slots);
  addInstances(*host);
  return host;
}

void FarmExecutor::workerHost(ZtMessage&, ZtMessage& answer, long long) { answer.content(thisHost()); }

void FarmExecutor::workerConfig(ZtMessage&, ZtMessage& answer, long long peer) {
  // The job processes read the worker's flight-check folders from it.
  // One of another account has the folder open (see kFlightCheckFd).
  const bool handed = peer >= 0 && peer != static_cast<long long>(geteuid());
  const std::string path =
      handed ? "/proc/self/fd/" + std::to_string(kFlightCheckFd) : m_place.data + "/flightCheck";
  auto config = std::make_unique<ZtConfig>();
  config->option(ZtString("worker_flight_check_path"), ZtString(path.c_str()));
  answer.content(std::move(config));
}

void FarmExecutor::workerAssignments(ZtMessage&, ZtMessage& answer, long long) {
  // No job process of this host runs: no assignment.
  newContent<ZtAssignmentList>(answer);
}

void FarmExecutor::workerReport(ZtMessage& request, ZtMessage& answer, long long) {
  const ZtWork* in = contentAs<ZtWork>(request);
  if (!in) return answerError(answer, "a work report carries a work item");
  answerError(answer, "no job process " + std::to_string(in->pid()) + "." +
                                      std::to_string(in->subid()) + " runs on this worker");
}
