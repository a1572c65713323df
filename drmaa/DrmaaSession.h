// A DRMAA session: the farm it talks to, the jobs it submitted, and what
// the farm last told of them.  Every call may come from any thread: the
// session's own state is under one lock, and each call on the farm runs
// on a libzt session of its own (api/ZtSession.h) bound to the calling
// thread, so that several threads submit, query and wait at once.
// Waiting threads share one query of the farm at a time: whoever finds
// none running makes it, the others wait for its answer.
#ifndef ZT_DRMAA_SESSION_H
#define ZT_DRMAA_SESSION_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "DrmaaState.h"
#include "DrmaaText.h"

class ZtJob;
class ZtJobList;

namespace drmaa {

class Template;

// A job id as DRMAA callers see it: "12", a job, or "12:3", task 3 of a
// bulk job (zt log 12:3 names the same).
struct JobRef {
  int job = 0;
  std::string task;
  std::string text() const { return task.empty() ? std::to_string(job) : std::to_string(job) + ":" + task; }
};
bool readJobId(const std::string& text, JobRef& out);

// Sends the library's own lines to the calls that caused them (the reason
// in a diagnosis) instead of standard output.  Once, before the first call.
void installLineSink();

class Session {
 public:
  explicit Session(const Contact& contact);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Contact& contact() const { return m_contact; }
  // Whether the farm answers; DRMAA_ERRNO_SUCCESS or the code and why.
  int ping(std::string& why);

  int runJob(const Template& t, std::string& id, std::string& why);
  int runBulk(const Template& t, int start, int end, int incr, std::vector<std::string>& ids, std::string& why);
  int control(const std::string& id, int action, std::string& why);
  int jobPs(const std::string& id, int& state, std::string& why);
  // timeout in seconds: DRMAA_TIMEOUT_WAIT_FOREVER, DRMAA_TIMEOUT_NO_WAIT or more.
  int wait(const std::string& id, long timeout, std::string& waited, int& stat, std::vector<std::string>& usage,
           std::string& why);
  int synchronize(const std::vector<std::string>& ids, long timeout, bool dispose, std::string& why);

  // The session ends: calls that wait return DRMAA_ERRNO_NO_ACTIVE_SESSION.
  void close();

 private:
  struct Known {
    bool reaped = false;
  };
  using Clock = std::chrono::steady_clock;

  // Runs f on a libzt session of this farm bound to the calling thread;
  // on failure the DRMAA code and the reason (refusal, the farm's error,
  // no answer) for `what`.
  template <class F>
  int onFarm(const std::string& what, int errorReply, std::string& why, F f);
  int submit(const Template& t, bool bulk, int start, int end, int incr, ZtJob& submitted, std::string& why);
  // Asks the farm for the jobs; those it answered are seen anew; gone:
  // the ids it does not have.
  int query(const std::set<int>& jobs, std::map<int, std::unique_ptr<ZtJob>>& found, std::string& why);
  // One query for every waiter: the session's jobs still to end and
  // those watched.  True when it was answered.
  bool refresh(std::string& why);
  // What is known of a job id from the last answer; false when nothing.
  bool seen(const JobRef& ref, Seen& out, bool& gone) const;
  int waitFor(const std::vector<JobRef>& targets, bool any, long timeout, JobRef& which, Seen& out,
              std::string& why);

  const Contact m_contact;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_closed = false;
  std::map<std::string, Known> m_jobs;  // the session's job ids, in the order of their text
  std::vector<std::string> m_order;     // the same in the order submitted
  std::map<int, int> m_watched;         // jobs waited for that are not the session's: waiters
  std::map<int, std::shared_ptr<ZtJob>> m_last;  // the farm's last answer per job
  std::set<int> m_gone;                 // jobs the farm said it does not have
  bool m_refreshing = false;
  unsigned long m_round = 0;            // answers so far
  bool m_lastOk = true;
  std::string m_lastWhy;
  Clock::time_point m_lastAnswer;
};

}  // namespace drmaa

#endif
