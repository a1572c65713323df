#ifndef LOCAL_EXECUTOR_H
#define LOCAL_EXECUTOR_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "FarmCommon.h"
#include "FarmExecutor.h"
#include "ProcessGroups.h"
#include "common/job/ZtWork.h"

class FarmStore;

// The farm's work run by its own job processes on this host: it starts
// them (one per instance of a job, as the job's user under root), marks
// their sessions so that nothing they start outlives them or the farm,
// reaps them and records their ends with the book, holds the items and
// jobs to their time limits and answers what they ask their worker.  The
// farm decides when to start one (its slots); the book decides every change
// of status.
class LocalExecutor : public FarmExecutor {
 public:
  LocalExecutor(JobTable& table, const Place& place) : FarmExecutor(table, place) {}

  std::string name() const override { return "local"; }
  void recover() override;
  bool keepsRunning(int) const override { return false; }
  void settle() override;
  int freeSlots(std::chrono::steady_clock::time_point now) const override;
  int busy() const override { return static_cast<int>(m_instances.size()); }
  bool preempted(int job, int sub) const override;
  bool tookNoWork(int job, int sub) const override;
  void tookWork(int job, int sub, int item, bool kept, int itemLimit) override;
  void shutdown() override;
  bool hosts(ZtHostList& out, std::string& error) override;
  void workerAssignments(ZtMessage& request, ZtMessage& answer, long long peer) override;
  void workerReport(ZtMessage& request, ZtMessage& answer, long long peer) override;

  // --- the book's face
  void endInstances(FarmJob& job, int sub) override;
  int preemptInstances(FarmJob& job, int sub) override;
  bool itemStopped(const ZtWork& item) override;
  void stopItem(const ZtWork& item) override;
  bool pauseInstance(int job, int sub, bool stop) override;
  bool spawn(FarmJob& job) override;
  int liveProcesses(int job) const override;
  void dropProcesses(int job) override;

  // At start: ends what the job processes of an earlier run left alive
  // (their sessions, as the store keeps them).
  static void endLeftSessions(FarmStore& store);

  // Grace between SIGTERM and SIGKILL for what ran past a time limit.
  static constexpr std::chrono::seconds kKillGrace{5};

 protected:
  void addInstances(ZtHost& host) const override;
  void endOverran(int job, const std::string& why) override;

 private:
  struct Instance {
    int job;
    int sub;
    bool tookWork;
    // What the job process told its worker: the items it started, by name.
    std::map<std::string, ZtWork> reported;
    bool preempted = false;  // its next work request is answered with the preempt order
    bool stopped = false;    // stopped (SIGSTOP) with the item it runs
    bool ended = false;      // ended by a command, not by itself
    bool unrecorded = false;  // its start was not kept: nor is its end
    // The item it took last (its place in the agenda; -1: none yet) and,
    // when the job gives its items a time limit, when that item has run
    // past it (moved on by the time the item was stopped by request).
    int item = -1;
    bool limited = false;
    std::chrono::steady_clock::time_point itemDeadline{};
    std::chrono::steady_clock::time_point stoppedAt{};
    // Ended for running past a time limit: its session was sent SIGTERM
    // (the job process itself SIGSTOP, so that it neither reports nor
    // takes more work); SIGKILL follows at killAt, or once nothing but the
    // job process is left of it.  endedWhy: its history line's reason.
    bool terminating = false;
    std::chrono::steady_clock::time_point killAt{};
    std::string endedWhy{};
  };
  struct InstanceEnd {
    int job, sub;
    bool ended, ok, stopped, tookWork;  // as JobBook::endInstance takes them
    std::string why;
  };

  // The job process of a job's instance; null when none runs.
  Instance* instance(int job, int sub);
  const Instance* instance(int job, int sub) const;
  // Records the ends of the job processes that ended; an end whose change
  // was not kept (a full data folder) is tried again, once a second, until
  // it is, so that no item stays running with no process to run it.
  void reap();
  void recordEnd(const InstanceEnd& end);
  // The time limits of items and jobs (see LocalExecutor.cpp): what runs
  // past its limit is failed with limitReason() and its job processes'
  // sessions ended: SIGTERM, then SIGKILL after kKillGrace.
  void checkTimeLimits();
  // Ends a job process's session for running past a limit (see Instance).
  void terminateInstance(pid_t pid, Instance& instance, const std::string& why);

  // --- the sessions of job processes
  // A job process just forked: marked, and recorded until it is reaped.
  void markJobProcess(pid_t pid);
  // Sends sig to a job process and everything in its session.
  void signalJobProcess(pid_t pid, int sig);
  // Ends a job process and its session, waits for it and forgets it.
  void endJobProcess(pid_t pid);
  // One ended child reaped without blocking (a job process's session ended
  // before); its pid, 0 or -1 when there is none.
  pid_t reapChild(int& status);

  std::map<pid_t, Instance> m_instances;
  std::map<pid_t, ProcessMark> m_marks;  // of the job processes, by pid
  farm::RepeatedLine m_sessionsNotSaved;  // a session the store did not take
  std::vector<InstanceEnd> m_endsNotKept;
  std::chrono::steady_clock::time_point m_nextEndRetry;
  // No job process starts before then: a change was not kept just now.
  std::chrono::steady_clock::time_point m_pauseUntil;
};

#endif
