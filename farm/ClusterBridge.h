#ifndef CLUSTER_BRIDGE_H
#define CLUSTER_BRIDGE_H

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FarmExecutor.h"
#include "PollPace.h"
#include "WorkRunner.h"

// The farm's work run by a cluster's scheduler through its runner
// (--backend NAME; see WorkRunner.h): each active job is handed over
// whole, its handle kept in the state before it is started, and every
// job's items are followed by one poll per tick of the pace.  The book
// decides every change of status, as for the farm's own job processes;
// the bridge hands the runner what a command changed, and tells the book
// what the runner saw.  No job process of the farm's own runs.
class ClusterBridge : public FarmExecutor {
 public:
  ClusterBridge(JobTable& table, const Place& place, std::shared_ptr<WorkRunner> runner)
      : FarmExecutor(table, place), m_runner(std::move(runner)) {}

  std::string name() const override { return m_runner->name(); }
  // The jobs handed over (their handles) read from the state, before the
  // jobs are.
  void recover() override;
  bool keepsRunning(int job) const override;
  void settle() override;
  // Hand-over of new jobs, start of those not started, the poll when due.
  void tick() override;
  int freeSlots(std::chrono::steady_clock::time_point) const override { return 0; }
  int busy() const override { return 0; }
  bool preempted(int, int) const override { return false; }
  bool hosts(ZtHostList& out, std::string& error) override;
  // An item's output as the runner keeps it; false when the job is not the
  // runner's.
  bool itemLog(const FarmJob& job, int index, bool error, int pos, int len, std::string& text) override;
  // The whole job's log as the runner keeps it: each item that ran, in
  // item order, its output under its own "got work:" line; bytes [pos,
  // pos + len).  False when the job is not the runner's.
  bool jobLog(const FarmJob& job, bool error, int pos, int len, std::string& text) override;
  std::string refuses(int action) const override;
  Snapshot snapshot(const FarmJob& job) const override;
  bool follow(FarmJob& job, const Snapshot& before, std::string& error) override;

  // --- the book's face: the runner holds no job process of the farm's
  void endInstances(FarmJob&, int) override {}
  int preemptInstances(FarmJob&, int) override { return 0; }
  bool itemStopped(const ZtWork&) override { return false; }
  void stopItem(const ZtWork&) override {}
  bool pauseInstance(int, int, bool) override { return false; }
  bool spawn(FarmJob&) override { return false; }
  int liveProcesses(int) const override { return 0; }
  void dropProcesses(int) override {}

 private:
  struct State {
    struct Job {
      std::string handle;
      bool started = false;  // start() succeeded and that was kept
    };
    std::map<int, Job> jobs;  // by the farm's job id
    // One poll for every job, then a pause: short after a change, doubling
    // while nothing changes (and while the runner does not answer).
    PollPace pace{200, 3000};
    std::chrono::steady_clock::time_point nextPoll;
    // A cheap look for work that ended (WorkRunner::itemsMayHaveEnded), far
    // more often than the poll: the poll then comes at once.
    std::chrono::steady_clock::time_point nextLook;
    // Polls left at the shortest pause after the look found an end: the
    // scheduler may take a moment to see the task's end itself.
    int eager = 0;
    // Hand-over looks at the jobs again when something changed (the farm's
    // change counter moved) or after a hand-over that did not go through.
    unsigned scannedAt = ~0u;
    bool rescan = true;
    std::chrono::steady_clock::time_point nextHandOver;
    // The runner's last call failed: said once, and once more when it answers.
    bool down = false;
    // After a restart the started jobs are started once more: start() submits
    // only what the scheduler does not hold yet (an array written to a plan
    // by a requeue that a crash cut short), nothing when all is there.
    bool restarted = true;
    // A hand-over could not write the job's files (said once until one can).
    bool unwritten = false;
  };

  bool handOver(FarmJob& job);
  // Submits a job handed over (started: whether that is kept); false when
  // the runner does not answer.  A job it refuses has its items failed.
  bool startJob(FarmJob& job, const std::string& handle, bool& started);
  // The runner's dependencies of a blocked job; false when it is not to be
  // handed over yet (what it waits for is more than the runner can wait for).
  bool dependencies(const FarmJob& job, std::vector<WorkDependency>& out) const;
  void poll();

  std::shared_ptr<WorkRunner> m_runner;
  State m_state;
};

#endif
