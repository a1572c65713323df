#ifndef SLURM_COMMANDS_H
#define SLURM_COMMANDS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "WorkRunner.h"

// What the Slurm runner writes and runs, built from a job without ever
// running a shell over the job's own text: commands are argument vectors,
// and the job's command, directory and variables reach the task script only
// as single-quoted shell words in the files it reads.

// Text as one single-quoted shell word ('it'\''s').  Text with a NUL byte
// cannot be passed to a program: the caller refuses it (hasNul).
std::string slurmShellQuote(std::string_view text);
bool slurmHasNul(std::string_view text);

// The farm's priority as Slurm's nice value: 0..9999 in the same order (a
// larger value also runs later), larger priorities as 9999, none (-1) as
// 10000, after every job that has one.
int slurmNice(int priority);

// Task indexes as an --array list ("0-4,7,9-10"), ascending and distinct.
std::string slurmArrayList(const std::vector<int>& tasks);
// The reverse; false on anything else or more than maxTasks tasks.
bool readSlurmArrayList(std::string_view text, int maxTasks, std::vector<int>& tasks, std::string& error);

// --dependency's value: "afterok:12:13,afterany:20" (every one must be met).
struct SlurmDependency {
  WorkDependency::Kind kind = WorkDependency::AfterOk;
  std::vector<std::int64_t> jobs;
};
std::string slurmDependencyValue(const std::vector<SlurmDependency>& deps);

// The options sbatch gets for one array of a job (the program and its
// argument come last: task script, then the item index of task 0).
struct SlurmBatch {
  std::string name;
  std::string comment;        // finds the array again after a crash
  std::vector<int> tasks;     // array task indexes
  int offset = 0;             // item index = offset + task index
  int concurrency = 0;
  int nice = 10000;
  bool held = false;
  int timeLimit = 0;          // seconds each task may run (--time, in whole minutes up); 0: none
  std::string dependency;     // --dependency's value, or empty
  std::string folder;         // the job's folder: working directory of the script, Slurm's own log
  std::string partition;
  std::string account;
  std::vector<std::string> extra;  // given as they are (--slurm-opt)
};
std::vector<std::string> slurmSbatchArgs(const SlurmBatch& b);

// Files of a job's folder: job.sh (directory, command, tries, the job's
// variables), items/K.sh (the variables of items K*256 .. K*256+255) and
// task.sh, the script every array task runs.
constexpr int kSlurmItemsPerFile = 256;
std::string slurmJobFile(const WorkSubmission& job);
std::string slurmItemsFile(const std::vector<const WorkItem*>& items);
std::string slurmTaskScript(const std::string& folder);

#endif
