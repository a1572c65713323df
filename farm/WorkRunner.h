#ifndef WORK_RUNNER_H
#define WORK_RUNNER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Where a job's work items run: ztfarm's own job processes on this host, or
// a cluster's scheduler.  The farm's job state machine decides what happens
// to a job; a runner only carries it out and reports what it sees.
//
// A job is handed over in two steps, so that a crash never submits it twice:
// prepare() writes what the job needs and answers a handle, a short text the
// farm stores with the job (one transaction) before it calls start(), which
// submits it.  start() is idempotent: called again with the same handle
// (after a restart, the handle read back from the state) it submits only
// what the scheduler does not hold yet.  A runner keeps nothing that the
// handle and its folder do not hold; after a restart the farm gives the
// stored handles back to poll() and the other calls.
//
// Items are named by their place in the job's agenda (0 for the first).
// Every call answers false on failure with error() set to a text for the
// operator; nothing half-done is reported as done.

// Name and value of an environment variable.
using WorkVariable = std::pair<std::string, std::string>;

// A work item as handed over: its own variables (the frame variables,
// ZT_WORK_NAME, ...) over the job's.
struct WorkItem {
  int index = 0;  // place in the job's agenda
  std::vector<WorkVariable> env;
};

// A job another job waits for, and for what.
struct WorkDependency {
  enum Kind { AfterOk, AfterAny, AfterNotOk };
  Kind kind = AfterOk;
  std::string handle;  // the runner's handle of the job waited for
};

// One job's work, as the farm hands it to a runner.
struct WorkSubmission {
  int job = 0;               // the farm's job id
  std::string name;          // the job's name (shown by the scheduler)
  std::string command;       // run with /bin/sh -c once per item
  std::string directory;     // working directory; an item fails when it cannot be entered
  std::string user;          // the account it is submitted as (empty: the farm's own)
  std::vector<WorkVariable> env;
  int priority = -1;         // the farm's order: smallest first, -1 after every other
  int concurrency = 0;       // items of the job at once; 0: no limit
  int retries = 0;           // further tries of a failed item before it counts as failed
  bool held = false;         // submitted held (nothing starts until released)
  int timeLimit = 0;         // seconds an item may run (the scheduler's limit of each); 0: none
  std::vector<WorkDependency> dependencies;
  std::vector<WorkItem> items;
};

// What a runner knows of one item.
struct WorkStatus {
  enum State { Waiting, Held, Running, Complete, Failed, Killed, Lost };
  int index = 0;
  State state = Waiting;
  int exitStatus = -1;       // of the last try, when it ended (128+N: killed by signal N)
  int tries = 0;             // tries of the last run
  std::int64_t start = 0;    // Unix times of the last try; 0 when unknown
  std::int64_t end = 0;
  std::string reason;        // why it waits, as the scheduler says
  bool timedOut = false;     // Failed: the scheduler ended it at its time limit
  bool onDependency = false; // Waiting: for the jobs its job depends on, as the scheduler has them
};

// A host that work may run on.
struct WorkNode {
  std::string name;
  std::string state;         // as the scheduler says (idle, mixed, allocated, down, ...)
  int cpus = 0;
  int cpusBusy = 0;
  double load = 0;
  std::int64_t memoryMb = 0;
};

class WorkRunner {
 public:
  virtual ~WorkRunner() = default;

  // Its name for the operator ("Slurm"), in log and history lines.
  virtual std::string name() const = 0;
  // What ztfarm's start-up line says of it: its name, and where it keeps
  // what it writes.
  virtual std::string where() const { return name(); }
  // Whether it has a counterpart of the job command (its tag, a
  // ZT_COMMAND_... of the library's tag list); the farm refuses one it has
  // not, naming the runner.
  virtual bool supports(int command) const = 0;

  // Whether work can run at all (the scheduler's commands are there, its
  // controller answers); false with error() saying what is missing.
  virtual bool check() = 0;

  // Writes what the job needs; handle receives the runner's name for it.
  // Nothing runs yet.
  virtual bool prepare(const WorkSubmission& job, std::string& handle) = 0;
  // Submits a prepared job, or what of it the scheduler does not hold yet.
  virtual bool start(const std::string& handle) = 0;
  // Forgets a job that has ended for good (its folder, output included).
  virtual bool remove(const std::string& handle) = 0;

  // The state of every item of the jobs named (one batch for all of them).
  // statuses[i] holds the items of handles[i] the runner knows of.
  virtual bool poll(const std::vector<std::string>& handles,
                    std::vector<std::vector<WorkStatus>>& statuses) = 0;

  // Items by their index; an empty list means every item of the job.
  virtual bool cancel(const std::string& handle, const std::vector<int>& items) = 0;
  virtual bool hold(const std::string& handle, const std::vector<int>& items) = 0;
  // Released as a whole (items empty), a job also stops waiting for the
  // jobs it depends on, as an unblocked farm job does.
  virtual bool release(const std::string& handle, const std::vector<int>& items) = 0;
  // Ended items run again (their earlier output and status are dropped).
  virtual bool requeue(const std::string& handle, const std::vector<int>& items) = 0;
  // The job's new place in the order (the farm's priority, as in WorkSubmission).
  virtual bool setPriority(const std::string& handle, int priority) = 0;

  virtual bool nodes(std::vector<WorkNode>& out) = 0;

  // When (Unix time) and on which host the item's run started, as far as
  // the runner knows; false when it does not.  Asked once per item, when
  // the farm first sees it running or ended.
  virtual bool started(const std::string& handle, int item, std::int64_t& start, std::string& node) {
    (void)handle, (void)item, (void)start, (void)node;
    return false;
  }

  // A cheap look (no command, a stat) at whether an item may have ended
  // since the last look: the farm then polls at once rather than after its
  // pause.  False when nothing says so (or the runner cannot tell).
  virtual bool itemsMayHaveEnded() { return false; }

  // Where an item's standard output and error are written.
  virtual std::string outputPath(const std::string& handle, int item, bool error) const = 0;

  const std::string& error() const { return m_error; }
  // The last failure was the runner's own (its files could not be written:
  // a full disk), not the job's: the job is offered again later.
  bool transient() const { return m_transient; }

 protected:
  bool fail(std::string text) {
    m_error = std::move(text);
    m_transient = false;
    return false;
  }
  bool failTransient(std::string text) {
    fail(std::move(text));
    m_transient = true;
    return false;
  }
  std::string m_error;
  bool m_transient = false;
};

#endif
