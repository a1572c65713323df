#ifndef SLURM_RUNNER_H
#define SLURM_RUNNER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "WorkRunner.h"

// Work run by a Slurm cluster: each job's items become job arrays (one task
// per item, at most maxArraySize tasks per array), submitted with sbatch and
// followed with squeue; kill, hold, release, priority and requeue map to
// scancel and scontrol.  Every job has a folder below options.folder, which
// the cluster's nodes must see at the same path (a shared filesystem): the
// scripts the tasks run, each item's output (out/ITEM.out, .err) and its
// exit status and times (status/ITEM), which Slurm keeps no record of once
// it forgets an ended job (without accounting, sacct has nothing).
//
// A handle is the name of the job's folder; the array ids are kept in its
// file "arrays", written as soon as sbatch answers, and each array carries
// the handle as its comment so that one submitted just before a crash is
// found again by start().  Not thread-safe.
class SlurmRunner : public WorkRunner {
 public:
  struct Options {
    std::string folder;                 // shared folder for the jobs' folders
    std::string partition;              // --partition (empty: the cluster's default)
    std::string account;                // --account
    std::vector<std::string> sbatchOptions;  // more sbatch options, as they are
    std::vector<std::string> prefix;    // run before every command (nsenter --net=...)
    std::vector<WorkVariable> env;      // set for every command (SLURM_CONF=...)
    int timeoutMs = 60000;              // per command
    int maxArraySize = 1001;            // Slurm's MaxArraySize (the default)
  };

  explicit SlurmRunner(Options options);

  std::string name() const override { return "Slurm"; }
  // "Slurm (jobs' folders in FOLDER)".
  std::string where() const override;
  // Everything but what acts on a job process of the farm's own host
  // (preempt, shove, complete an item).
  bool supports(int command) const override;
  bool check() override;
  bool prepare(const WorkSubmission& job, std::string& handle) override;
  bool start(const std::string& handle) override;
  bool remove(const std::string& handle) override;
  bool poll(const std::vector<std::string>& handles, std::vector<std::vector<WorkStatus>>& statuses) override;
  bool cancel(const std::string& handle, const std::vector<int>& items) override;
  bool hold(const std::string& handle, const std::vector<int>& items) override;
  bool release(const std::string& handle, const std::vector<int>& items) override;
  bool requeue(const std::string& handle, const std::vector<int>& items) override;
  bool setPriority(const std::string& handle, int priority) override;
  bool nodes(std::vector<WorkNode>& out) override;
  std::string outputPath(const std::string& handle, int item, bool error) const override;
  // From the start line its task writes (status/ITEM.start).
  bool started(const std::string& handle, int item, std::int64_t& start, std::string& node) override;
  // The marker every task touches as it ends (FOLDER/ended) changed.
  bool itemsMayHaveEnded() override;

  // The Slurm job ids of a started job's arrays (empty before start()).
  std::vector<std::int64_t> jobIds(const std::string& handle);
  // The commands run so far (each one, however many items it covered).
  int commandsRun() const { return m_commands; }

 private:
  // One array of a job: its items, by task index plus offset.
  struct Array {
    int offset = 0;
    std::vector<int> tasks;  // empty once its items moved to arrays submitted again
    std::int64_t id = 0;     // 0 until submitted
    bool again = false;      // items submitted again (requeued after Slurm forgot theirs): no dependency
  };
  struct Plan {
    std::vector<Array> arrays;
    std::string dependency;  // --dependency's value
    int nice = 10000;
    int concurrency = 0;
    bool held = false;
    int timeLimit = 0;  // seconds, each task (0: none)
    std::string name;
    std::string user;  // submitted as (empty: the farm's own account)
  };

  bool load(const std::string& handle, Plan*& plan);
  bool savePlan(const std::string& handle, const Plan& plan);
  bool saveArrays(const std::string& handle, const Plan& plan);
  // Runs a Slurm command; with benignMissing, answers about tasks that have
  // ended or been forgotten are no failure.
  // With a user, the command runs as that account.
  bool run(std::vector<std::string> argv, std::string* out = nullptr, bool benignMissing = false,
           const std::string& user = std::string());
  // One target per array of a job ("ID_[0-3,7]" for items, "ID" for all).
  bool targets(const std::string& handle, const std::vector<int>& items, std::vector<std::string>& out);
  bool validHandle(const std::string& handle) const;
  // The items (of those named) whose arrays Slurm no longer knows.
  bool forgotten(const Plan& plan, const std::vector<int>& items, std::vector<int>& out);

  Options m_options;
  std::map<std::string, Plan> m_plans;
  // The ended marker as last seen (modification time, in ns).
  std::int64_t m_endedSeen = -1;
  int m_commands = 0;
};

#endif
