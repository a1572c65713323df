// A DRMAA session on the farm (DrmaaSession.h).
#include "DrmaaSession.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "DrmaaTemplate.h"
#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "api/ZtSession.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtMessageTags.h"
#include "drmaa.h"
#include "utils/diag/ZtDebug.h"
#include "utils/diag/ZtErrorNumbers.h"

namespace drmaa {
namespace {

// The library's own lines while a call of this thread runs on the farm:
// the reason a connection failed is among them.
thread_local std::string* t_lines = nullptr;

// Debug sink callback: while a Capture is active on this thread, each library line is trimmed of
// trailing newlines and spaces and appended, with "; " between lines. Empty lines, and lines with
// no active Capture, are dropped.
void keep(const ZtString& message, void*) {
  if (!t_lines) return;
  std::string line(message.value(), static_cast<size_t>(message.length()));
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
  if (!t_lines->empty()) *t_lines += "; ";
  *t_lines += line;
}

// Scoped redirect of this thread's library lines into lines. The previous target is saved and
// restored, so an inner Capture hands lines back to an outer one when it ends.
struct Capture {
  std::string lines;
  std::string* before;
  Capture() : before(t_lines) { t_lines = &lines; }
  ~Capture() { t_lines = before; }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

// The error's text followed by its number, e.g. text "x" with number 5 gives "x (error 5)".
std::string text(const ZtError& e) {
  const ZtString v = e.value();
  return std::string(v.value(), static_cast<size_t>(v.length())) + " (error " + std::to_string(e.integervalue()) + ")";
}

// At most 10 digits, so std::stoll cannot overflow; callers check the range afterwards.
bool digits(const std::string& s) {
  return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Words for a DRMAA state, used in the diagnosis of a control action the job's state does not
// allow.
std::string stateName(int state) {
  switch (state) {
    case DRMAA_PS_QUEUED_ACTIVE: return "queued";
    case DRMAA_PS_SYSTEM_ON_HOLD: return "held by the system (it waits for its dependency)";
    case DRMAA_PS_USER_ON_HOLD: return "held";
    case DRMAA_PS_USER_SYSTEM_ON_HOLD: return "held, and waits for its dependency";
    case DRMAA_PS_RUNNING: return "running";
    case DRMAA_PS_SYSTEM_SUSPENDED: return "suspended by the system";
    case DRMAA_PS_USER_SUSPENDED: return "suspended";
    case DRMAA_PS_USER_SYSTEM_SUSPENDED: return "suspended";
    case DRMAA_PS_DONE: return "done";
    case DRMAA_PS_FAILED: return "failed";
    default: return "in no state DRMAA knows";
  }
}

// How long a farm that does not answer is asked again while a wait runs.
constexpr auto kPatience = std::chrono::seconds(60);

}  // namespace

// The filter is created once and never freed, so the sink stays valid for the life of the process.
// Calling this again registers the same filter.
void installLineSink() {
  static ZtDebugFilter* filter = new ZtDebugFilter(keep, nullptr);
  zt_debug_sink(ZtDebugFilter::sink, filter);
}

// "12" gives job 12 with no task, "12:3" gives task "3", and "12:-1" gives task "-1". "0", "12:",
// "12:-", "12:x" and jobs above INT_MAX are refused; out.task is cleared first, so a plain JOB
// leaves no old task behind.
bool readJobId(const std::string& text, JobRef& out) {
  const size_t colon = text.find(':');
  const std::string job = text.substr(0, colon);
  if (!digits(job)) return false;
  const long long n = std::stoll(job);
  if (n < 1 || n > INT_MAX) return false;
  out.job = static_cast<int>(n);
  out.task.clear();
  if (colon != std::string::npos) {
    out.task = text.substr(colon + 1);
    if (!digits(out.task) && !(out.task.size() > 1 && out.task[0] == '-' && digits(out.task.substr(1)))) return false;
  }
  return true;
}

Session::Session(const Contact& contact) : m_contact(contact) {}

// Each call runs f on a fresh ZtSession aimed at the contact (or found as the library finds it)
// while library lines are captured. A failure is sorted as a refusal (auth failure), an error the
// farm replied with (the caller's errorReply), or no answer (communication failure, with the
// captured lines or the session's error as detail).
template <class F>
int Session::onFarm(const std::string& what, int errorReply, std::string& why, F f) {
  ZtSession s;
  if (!m_contact.host.empty()) s.supervisor(ZtString(m_contact.text().c_str()));
  Capture capture;
  bool ok;
  {
    // The Use scope ends before s is inspected, so the checks below read the state this one call
    // left.
    ZtSession::Use use(s);
    ok = f();
  }
  if (ok) return DRMAA_ERRNO_SUCCESS;
  const std::string where = m_contact.host.empty() ? "the farm" : "the farm at " + m_contact.text();
  if (s.refused() || s.error().integervalue() == ZtErr::AccessDenied) {
    why = what + ": " + where + " refused it: access denied";
    return DRMAA_ERRNO_AUTH_FAILURE;
  }
  if (s.replyError().integervalue() >= 0) {
    why = what + ": " + where + " answered: " + text(s.replyError());
    return errorReply;
  }
  why = what + ": no answer from " + where;
  if (!capture.lines.empty()) why += " (" + capture.lines + ")";
  else if (s.error().integervalue() >= 0) why += " (" + text(s.error()) + ")";
  return DRMAA_ERRNO_DRM_COMMUNICATION_FAILURE;
}

int Session::ping(std::string& why) {
  return onFarm("drmaa_init", DRMAA_ERRNO_DRMS_INIT_FAILED, why, [] {
    ZtString out;
    return ztping(out) != 0;
  });
}

// Where the job runs from is gathered first: the time, the working directory and the home
// directory. The template then builds a single job, which is submitted alone. The farm must answer
// with an id of 1 or more.
int Session::submit(const Template& t, bool bulk, int start, int end, int incr, ZtJob& submitted,
                    std::string& why) {
  Template::Place place;
  place.now = std::time(nullptr);
  std::vector<char> buffer(4096);
  // If getcwd fails, for example with a path longer than 4096 bytes, cwd is left empty.
  if (getcwd(buffer.data(), buffer.size())) place.cwd = buffer.data();
  // The home directory as the shell finds it: HOME, else the account's.
  const char* home = getenv("HOME");
  struct passwd pw, *found = nullptr;
  std::vector<char> pwBuffer(16384);
  // HOME is used only when it is an absolute path; otherwise the home directory comes from the
  // account's passwd entry.
  if (home && home[0] == '/') place.home = home;
  else if (getpwuid_r(getuid(), &pw, pwBuffer.data(), pwBuffer.size(), &found) == 0 && found) place.home = pw.pw_dir;
  auto job = std::make_unique<ZtJob>();
  const int made = t.makeJob(place, bulk, start, end, incr, *job, why);
  if (made != DRMAA_ERRNO_SUCCESS) return made;
  ZtJobList list, answer;
  list.push(std::move(job));
  const int code = onFarm("drmaa_run_job", DRMAA_ERRNO_DENIED_BY_DRM, why,
                          [&] { return ztsubmit(list, answer) != 0; });
  if (code != DRMAA_ERRNO_SUCCESS) return code;
  if (answer.length() < 1 || !answer.get(0) || answer.get(0)->id() < 1) {
    why = "drmaa_run_job: the farm took the job but named no id for it";
    return DRMAA_ERRNO_INTERNAL_ERROR;
  }
  submitted = *answer.get(0);
  return DRMAA_ERRNO_SUCCESS;
}

// A job that was submitted is recorded under its id text: operator[] creates its default entry,
// and m_order keeps the submission order used by SESSION_ALL and SESSION_ANY.
int Session::runJob(const Template& t, std::string& id, std::string& why) {
  ZtJob job;
  const int code = submit(t, false, 0, 0, 0, job, why);
  if (code != DRMAA_ERRNO_SUCCESS) return code;
  id = std::to_string(job.id());
  std::lock_guard<std::mutex> hold(m_lock);
  m_jobs[id];
  m_order.push_back(id);
  return DRMAA_ERRNO_SUCCESS;
}

int Session::runBulk(const Template& t, int start, int end, int incr, std::vector<std::string>& ids,
                     std::string& why) {
  if (start < 1 || end < start || incr < 1) {
    why = "drmaa_run_bulk_jobs: start " + std::to_string(start) + ", end " + std::to_string(end) + ", incr " +
          std::to_string(incr) + ": the indices run from a start of 1 or more up to an end no smaller, by 1 or more";
    return DRMAA_ERRNO_INVALID_ARGUMENT;
  }
  // For example start 1, end 10, incr 3 gives (10 - 1) / 3 + 1 = 4 tasks: 1, 4, 7 and 10. long
  // long keeps end - start from overflowing.
  const long long count = (static_cast<long long>(end) - start) / incr + 1;
  if (count > 1000000) {
    why = "drmaa_run_bulk_jobs: " + std::to_string(count) + " tasks: at most 1000000 in one bulk job";
    return DRMAA_ERRNO_INVALID_ARGUMENT;
  }
  ZtJob job;
  const int code = submit(t, true, start, end, incr, job, why);
  if (code != DRMAA_ERRNO_SUCCESS) return code;
  ids.clear();
  // One id per index, as "JOB:INDEX". The index is a long long, so adding incr past INT_MAX cannot
  // overflow before the loop ends.
  for (long long i = start; i <= end; i += incr) ids.push_back(std::to_string(job.id()) + ":" + std::to_string(i));
  std::lock_guard<std::mutex> hold(m_lock);
  for (const std::string& id : ids) {
    m_jobs[id];
    m_order.push_back(id);
  }
  return DRMAA_ERRNO_SUCCESS;
}

// All asked jobs go in one query with an id filter such as "3,5,9". An empty set succeeds without
// asking the farm, and answered jobs that were not asked for are dropped.
int Session::query(const std::set<int>& jobs, std::map<int, std::unique_ptr<ZtJob>>& found, std::string& why) {
  if (jobs.empty()) return DRMAA_ERRNO_SUCCESS;
  std::string list;
  for (int id : jobs) list += (list.empty() ? "" : ",") + std::to_string(id);
  ZtQuery query;
  query.filters().push(ztfilterparam(ZtString("id"), ZtString(list.c_str())));
  ZtJobList answer;
  const int code = onFarm("the query of the jobs", DRMAA_ERRNO_INTERNAL_ERROR, why,
                          [&] { return ztjobinfo(query, answer) != 0; });
  if (code != DRMAA_ERRNO_SUCCESS) return code;
  while (answer.length() > 0) {
    std::unique_ptr<ZtJob> j(answer.shift());
    if (j && jobs.count(j->id())) found[j->id()] = std::move(j);
  }
  return DRMAA_ERRNO_SUCCESS;
}

// Callers hold m_lock. The function reports what the last refresh saw of ref: false when nothing
// is known, and gone is set when the farm no longer had the job or the job has no such task.
bool Session::seen(const JobRef& ref, Seen& out, bool& gone) const {
  gone = m_gone.count(ref.job) > 0;
  auto it = m_last.find(ref.job);
  if (it == m_last.end()) return false;
  if (!see(*it->second, ref.task, out)) {
    gone = true;  // the job has no such task
    return false;
  }
  return true;
}

// Only one thread queries at a time. A thread that arrives while a query runs waits for the round
// counter to move, or for close, and returns that round's result. After a close it returns the
// previous round's result.
bool Session::refresh(std::string& why) {
  std::unique_lock<std::mutex> l(m_lock);
  if (m_refreshing) {
    const unsigned long round = m_round;
    m_changed.wait(l, [&] { return m_round != round || m_closed; });
    why = m_lastWhy;
    return m_lastOk;
  }
  m_refreshing = true;
  std::set<int> ids;
  for (const auto& e : m_jobs) {
    JobRef ref;
    if (e.second.reaped || !readJobId(e.first, ref)) continue;
    Seen s;
    bool gone = false;
    // Jobs already seen ended, reaped jobs and jobs known to be gone are not asked again. Jobs
    // watched by a wait from outside the session are always asked.
    if (seen(ref, s, gone) && s.ended) continue;  // ended is ended
    if (!gone) ids.insert(ref.job);
  }
  for (const auto& w : m_watched) ids.insert(w.first);
  // The lock is released during the farm call so that other threads can read the cached state and
  // register jobs meanwhile.
  l.unlock();
  std::map<int, std::unique_ptr<ZtJob>> found;
  std::string reason;
  const int code = query(ids, found, reason);
  l.lock();
  if (code == DRMAA_ERRNO_SUCCESS) {
    for (int id : ids) {
      auto f = found.find(id);
      // An asked job that is missing from a successful answer is marked gone and its last view
      // dropped. A failed query changes neither.
      if (f == found.end()) {
        m_gone.insert(id);
        m_last.erase(id);
      } else {
        m_gone.erase(id);
        m_last[id] = std::shared_ptr<ZtJob>(std::move(f->second));
      }
    }
    m_lastAnswer = Clock::now();
  }
  m_refreshing = false;
  // The round advances even when the query failed, so every thread waiting in refresh or waitFor
  // wakes and sees m_lastOk.
  ++m_round;
  m_lastOk = code == DRMAA_ERRNO_SUCCESS;
  m_lastWhy = reason;
  m_changed.notify_all();
  why = reason;
  return m_lastOk;
}

// A job already seen ended is answered from the cache. Otherwise this one job is queried outside
// the lock, and the answer is cached in m_last for later waits.
int Session::jobPs(const std::string& id, int& state, std::string& why) {
  JobRef ref;
  if (!readJobId(id, ref)) {
    why = "drmaa_job_ps: " + id + " is no job id of the farm (JOB, or JOB:TASK of a bulk job)";
    return DRMAA_ERRNO_INVALID_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    Seen s;
    bool gone = false;
    if (seen(ref, s, gone) && s.ended) {
      state = s.state;
      why = s.reason;
      return DRMAA_ERRNO_SUCCESS;
    }
  }
  std::map<int, std::unique_ptr<ZtJob>> found;
  const int code = query({ref.job}, found, why);
  if (code != DRMAA_ERRNO_SUCCESS) return code;
  std::lock_guard<std::mutex> hold(m_lock);
  if (!found.count(ref.job)) {
    why = "drmaa_job_ps: the farm has no job " + std::to_string(ref.job);
    return DRMAA_ERRNO_INVALID_JOB;
  }
  Seen s;
  if (!see(*found[ref.job], ref.task, s)) {
    why = "drmaa_job_ps: job " + std::to_string(ref.job) + " has no task " + ref.task;
    return DRMAA_ERRNO_INVALID_JOB;
  }
  m_last[ref.job] = std::shared_ptr<ZtJob>(std::move(found[ref.job]));
  state = s.state;
  // The farm's reason (why it waits, why it failed), for whoever reads
  // the diagnosis of a call that succeeded.
  why = s.reason;
  return DRMAA_ERRNO_SUCCESS;
}

int Session::control(const std::string& id, int action, std::string& why) {
  if (action < DRMAA_CONTROL_SUSPEND || action > DRMAA_CONTROL_TERMINATE) {
    why = "drmaa_control: no action " + std::to_string(action) + " (DRMAA_CONTROL_SUSPEND to DRMAA_CONTROL_TERMINATE)";
    return DRMAA_ERRNO_INVALID_ARGUMENT;
  }
  // SESSION_ALL applies the action to each session job not yet reaped, in submission order. A job
  // the farm no longer has is skipped. An inconsistent-state error in the resume to release range
  // is skipped when the job is now done or failed.
  if (id == DRMAA_JOB_IDS_SESSION_ALL) {
    std::vector<std::string> ids;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      for (const std::string& i : m_order)
        if (!m_jobs[i].reaped) ids.push_back(i);
    }
    // Each job of the session still to end; one that ended meanwhile is
    // left as it is.
    for (const std::string& i : ids) {
      std::string reason;
      const int code = control(i, action, reason);
      if (code == DRMAA_ERRNO_SUCCESS || code == DRMAA_ERRNO_INVALID_JOB) continue;
      int state = 0;
      std::string ignored;
      if (code >= DRMAA_ERRNO_RESUME_INCONSISTENT_STATE && code <= DRMAA_ERRNO_RELEASE_INCONSISTENT_STATE &&
          jobPs(i, state, ignored) == DRMAA_ERRNO_SUCCESS && (state == DRMAA_PS_DONE || state == DRMAA_PS_FAILED))
        continue;
      why = reason;
      return code;
    }
    return DRMAA_ERRNO_SUCCESS;
  }
  JobRef ref;
  if (!readJobId(id, ref)) {
    why = "drmaa_control: " + id + " is no job id of the farm (JOB, or JOB:TASK of a bulk job)";
    return DRMAA_ERRNO_INVALID_ARGUMENT;
  }
  // The arrays are indexed by action: the DRMAA control values run from 0 (suspend) to 4
  // (terminate) in this order, and the check above bounds them.
  static const char* const kVerbs[] = {"suspend", "resume", "hold", "release", "terminate"};
  const std::string what = std::string("drmaa_control (") + kVerbs[action] + " " + id + ")";
  // Work commands on the task (every task of a whole job), so that a
  // running task is stopped (suspend) and a queued one kept (hold).
  static const int kWork[] = {ZT_COMMAND_SUSPEND_WORK, ZT_COMMAND_RESUME_WORK, ZT_COMMAND_BLOCK_WORK,
                              ZT_COMMAND_UNBLOCK_WORK, ZT_COMMAND_KILL_WORK};
  int acted = 0;
  int code = DRMAA_ERRNO_SUCCESS;
  // Terminating a whole job uses the job kill command. Every other case, including a whole job
  // whose task text is empty, uses the work command for the action.
  if (action == DRMAA_CONTROL_TERMINATE && ref.task.empty()) {
    ZtCommand cmd;
    cmd.jobids().push(std::make_unique<ZtJobId>(ref.job));
    ZtJobIdList done;
    code = onFarm(what, DRMAA_ERRNO_INVALID_JOB, why, [&] { return ztcommand(ZT_COMMAND_KILL_JOB, cmd, done) != 0; });
    acted = done.length();
  } else {
    ZtCommand cmd;
    cmd.workids().push(std::make_unique<ZtWorkId>(ref.job, ZtString(ref.task.c_str())));
    ZtWorkIdList done;
    code = onFarm(what, DRMAA_ERRNO_INVALID_JOB, why, [&] { return ztcommandwork(kWork[action], cmd, done) != 0; });
    acted = done.length();
  }
  if (code != DRMAA_ERRNO_SUCCESS) return code;
  // When the farm acted on nothing, the job is queried so the diagnosis can name its state.
  if (acted > 0) return DRMAA_ERRNO_SUCCESS;
  // Nothing acted on: what the job is tells why.
  std::map<int, std::unique_ptr<ZtJob>> found;
  code = query({ref.job}, found, why);
  if (code != DRMAA_ERRNO_SUCCESS) return code;
  if (!found.count(ref.job)) {
    why = what + ": the farm has no job " + std::to_string(ref.job);
    return DRMAA_ERRNO_INVALID_JOB;
  }
  const ZtJob& job = *found[ref.job];
  Seen s;
  if (!see(job, ref.task, s)) {
    why = what + ": job " + std::to_string(ref.job) + " has no task " + ref.task;
    return DRMAA_ERRNO_INVALID_JOB;
  }
  // A whole job paused or held with zt (pause, hold) is resumed or
  // released as zt would.
  int jobCommand = 0;
  // A whole job paused with the job-level command reports suspended, and a job held by request
  // reports blocked with that exact reason; these take the job-level resume or unblock command
  // instead.
  if (ref.task.empty() && action == DRMAA_CONTROL_RESUME && job.status().suspended()) jobCommand = ZT_COMMAND_RESUME_JOB;
  if (ref.task.empty() && action == DRMAA_CONTROL_RELEASE && job.status().blocked() &&
      job.reason() == ZtString("blocked by request"))
    jobCommand = ZT_COMMAND_UNBLOCK_JOB;
  if (jobCommand) {
    ZtCommand cmd;
    cmd.jobids().push(std::make_unique<ZtJobId>(ref.job));
    ZtJobIdList done;
    code = onFarm(what, DRMAA_ERRNO_INVALID_JOB, why, [&] { return ztcommand(jobCommand, cmd, done) != 0; });
    if (code != DRMAA_ERRNO_SUCCESS) return code;
    if (done.length() > 0) return DRMAA_ERRNO_SUCCESS;
  }
  // Terminating a job that has already ended counts as success.
  if (action == DRMAA_CONTROL_TERMINATE && s.ended) return DRMAA_ERRNO_SUCCESS;  // ended already
  // Terminate has no inconsistent-state code of its own, so it maps to the internal error.
  static const int kInconsistent[] = {DRMAA_ERRNO_SUSPEND_INCONSISTENT_STATE, DRMAA_ERRNO_RESUME_INCONSISTENT_STATE,
                                      DRMAA_ERRNO_HOLD_INCONSISTENT_STATE, DRMAA_ERRNO_RELEASE_INCONSISTENT_STATE,
                                      DRMAA_ERRNO_INTERNAL_ERROR};
  static const char* const kWants[] = {"a running or queued job can be suspended", "a suspended job can be resumed",
                                       "a queued job can be held", "a held job can be released",
                                       "a job still to end can be terminated"};
  why = what + ": the job is " + stateName(s.state) + ", and only " + kWants[action] +
        (s.reason.empty() ? "" : " (the farm says: " + s.reason + ")");
  return kInconsistent[action];
}

// Polling loop. Each round first checks the cached views, under the lock, for the targets, or for
// every unreaped session job when any is set. The first ended job found is reaped and returned.
// Otherwise the loop waits for another thread's refresh or a backoff interval, or queries the farm
// itself.
int Session::waitFor(const std::vector<JobRef>& targets, bool any, long timeout, JobRef& which, Seen& out,
                     std::string& why) {
  const auto start = Clock::now();
  // A time-out beyond a century is for ever (the clock's range ends near
  // 292 years).
  constexpr long kCentury = 100L * 366 * 24 * 3600;
  const auto deadline =
      timeout < 0 || timeout > kCentury ? Clock::time_point::max() : start + std::chrono::seconds(timeout);
  // Jobs that are not the session's are watched while waited for.
  std::vector<int> watched;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // A target that is not a session job is counted in m_watched so that refresh queries it. The
    // count lets several waits watch the same job at once.
    for (const JobRef& r : targets)
      if (!m_jobs.count(r.text())) {
        ++m_watched[r.job];
        watched.push_back(r.job);
      }
  }
  // Undoes the watch counts on every return path, and drops a job from m_watched when its count
  // reaches 0.
  struct Unwatch {
    Session& s;
    std::vector<int>& ids;
    ~Unwatch() {
      std::lock_guard<std::mutex> hold(s.m_lock);
      for (int id : ids)
        if (--s.m_watched[id] <= 0) s.m_watched.erase(id);
    }
  } unwatch{*this, watched};
  int rounds = 0;
  bool failing = false;
  Clock::time_point failingSince;
  auto interval = std::chrono::milliseconds(50);
  unsigned long lastRound = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_closed) {
        why = "the session ended while the call waited (drmaa_exit)";
        return DRMAA_ERRNO_NO_ACTIVE_SESSION;
      }
      std::vector<JobRef> now = targets;
      if (any) {
        now.clear();
        for (const std::string& id : m_order) {
          JobRef r;
          if (!m_jobs[id].reaped && readJobId(id, r)) now.push_back(r);
        }
        if (now.empty()) {
          why = "drmaa_wait: the session has no job left to wait for";
          return DRMAA_ERRNO_INVALID_JOB;
        }
      }
      for (const JobRef& r : now) {
        auto known = m_jobs.find(r.text());
        if (known != m_jobs.end() && known->second.reaped) {
          why = "drmaa_wait: job " + r.text() + " was waited for already (its end is reaped)";
          return DRMAA_ERRNO_INVALID_JOB;
        }
        Seen s;
        bool gone = false;
        const bool have = seen(r, s, gone);
        if (gone && !have) {
          why = "drmaa_wait: the farm has no job " + r.text();
          return DRMAA_ERRNO_INVALID_JOB;
        }
        if (have && s.ended) {
          // Only session jobs are marked reaped; an outside job can be waited for again.
          if (known != m_jobs.end()) known->second.reaped = true;
          which = r;
          out = s;
          return DRMAA_ERRNO_SUCCESS;
        }
      }
    }
    const auto now = Clock::now();
    // The first pass skips this check. A time-out of 0 therefore still gets one query of its own
    // and a second look at the cache before it times out.
    if (rounds > 0 && (timeout == 0 || now >= deadline)) {
      why = "drmaa_wait: no job ended within " + std::to_string(timeout) + " s";
      return DRMAA_ERRNO_EXIT_TIMEOUT;
    }
    if (rounds > 0) {
      // Until the next round of asking, or another thread's answer.
      std::unique_lock<std::mutex> l(m_lock);
      const auto until = std::min(deadline, now + interval);
      // A round change means another thread's refresh just finished, so the cache is checked again
      // without querying the farm.
      const bool answered = m_changed.wait_until(l, until, [&] { return m_closed || m_round != lastRound; });
      // The interval doubles up to one second: 50, 100, 200, 400, 800, then 1000 ms.
      interval = std::min(interval * 2, std::chrono::milliseconds(1000));
      lastRound = m_round;
      if (answered) {
        ++rounds;
        continue;
      }
    }
    std::string reason;
    const bool ok = refresh(reason);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      lastRound = m_round;
    }
    ++rounds;
    if (ok) {
      failing = false;
      continue;
    }
    if (!failing) {
      failing = true;
      failingSince = Clock::now();
    }
    // A farm that has not answered for kPatience (60 s) in a row ends the wait, even when the
    // time-out is longer. A time-out of 0 ends at the first failure.
    if (timeout == 0 || Clock::now() >= deadline || Clock::now() - failingSince >= kPatience) {
      why = reason;
      return DRMAA_ERRNO_DRM_COMMUNICATION_FAILURE;
    }
  }
}

int Session::wait(const std::string& id, long timeout, std::string& waited, int& stat,
                  std::vector<std::string>& usage, std::string& why) {
  // Any time-out below DRMAA_TIMEOUT_WAIT_FOREVER is refused.
  if (timeout < DRMAA_TIMEOUT_WAIT_FOREVER) {
    why = "drmaa_wait: a time-out of " + std::to_string(timeout) + " s (-1: for ever, 0: no wait, or seconds)";
    return DRMAA_ERRNO_INVALID_ARGUMENT;
  }
  const bool any = id == DRMAA_JOB_IDS_SESSION_ANY;
  std::vector<JobRef> targets;
  if (!any) {
    JobRef ref;
    if (!readJobId(id, ref)) {
      why = "drmaa_wait: " + id + " is no job id of the farm (JOB, or JOB:TASK of a bulk job)";
      return DRMAA_ERRNO_INVALID_ARGUMENT;
    }
    targets.push_back(ref);
  }
  JobRef which;
  Seen s;
  const int code = waitFor(targets, any, timeout, which, s, why);
  if (code != DRMAA_ERRNO_SUCCESS) return code;
  waited = which.text();
  // The job's end is packed into the DRMAA stat value that the exit-status macros read.
  stat = packStat(s.ending);
  usage = s.usage;
  return DRMAA_ERRNO_SUCCESS;
}

// SESSION_ALL expands to the session jobs not yet reaped at the time of the call. Each target is
// waited for in turn within what is left of the time-out. For example, with 10 s and a first job
// that takes 7 s, the second gets 3 s; once the time is spent it gets 0, which means a single
// look.
int Session::synchronize(const std::vector<std::string>& ids, long timeout, bool dispose, std::string& why) {
  if (timeout < DRMAA_TIMEOUT_WAIT_FOREVER) {
    why = "drmaa_synchronize: a time-out of " + std::to_string(timeout) + " s (-1: for ever, 0: no wait, or seconds)";
    return DRMAA_ERRNO_INVALID_ARGUMENT;
  }
  std::vector<JobRef> targets;
  for (const std::string& id : ids) {
    if (id == DRMAA_JOB_IDS_SESSION_ALL) {
      std::lock_guard<std::mutex> hold(m_lock);
      for (const std::string& i : m_order) {
        JobRef r;
        if (!m_jobs[i].reaped && readJobId(i, r)) targets.push_back(r);
      }
      continue;
    }
    JobRef r;
    if (!readJobId(id, r)) {
      why = "drmaa_synchronize: " + id + " is no job id of the farm (JOB, or JOB:TASK of a bulk job)";
      return DRMAA_ERRNO_INVALID_ARGUMENT;
    }
    targets.push_back(r);
  }
  const auto start = Clock::now();
  // One at a time, each within what is left of the time-out; a job that
  // ended is not reaped unless dispose says so.
  for (const JobRef& r : targets) {
    long left = timeout;
    if (timeout > 0) {
      const long spent = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
      left = std::max(0L, timeout - spent);
    }
    JobRef which;
    Seen s;
    const int code = waitFor({r}, false, left, which, s, why);
    // The message names the whole time-out, not the part that was left for this job.
    if (code == DRMAA_ERRNO_EXIT_TIMEOUT) why = "drmaa_synchronize: job " + r.text() + " did not end within " + std::to_string(timeout) + " s";
    if (code != DRMAA_ERRNO_SUCCESS) return code;
    // waitFor reaps the session jobs it returns, so without dispose the flag is turned back and
    // drmaa_wait can still collect the job.
    if (!dispose) {
      std::lock_guard<std::mutex> hold(m_lock);
      auto known = m_jobs.find(r.text());
      if (known != m_jobs.end()) known->second.reaped = false;
    }
  }
  return DRMAA_ERRNO_SUCCESS;
}

// Wakes every thread blocked in refresh or waitFor. waitFor then returns NO_ACTIVE_SESSION on its
// next check.
void Session::close() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_closed = true;
  m_changed.notify_all();
}

}  // namespace drmaa
