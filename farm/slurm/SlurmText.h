#ifndef SLURM_TEXT_H
#define SLURM_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "WorkRunner.h"

// Readers of what Slurm's commands print in their stable parsable forms
// (the same in Slurm 22.05 and 24.11), and of the status lines the task
// script writes.  Each takes the whole text, never reads past its end, and
// answers false with error set (naming the line) on anything it does not
// expect; a false answer leaves out as it was.

// One line of `squeue -h -r -t all -o '%A|%F|%K|%T|%r'`.
struct SlurmQueueRow {
  std::int64_t job = 0;       // the task's own job id
  std::int64_t arrayJob = 0;  // the array's job id (the job's own when not an array)
  int task = -1;              // index in the array; -1 when not an array task ("N/A")
  std::string state;          // PENDING, RUNNING, COMPLETED, ...
  std::string reason;         // None, JobHeldUser, BeginTime, ...
};

// The format string squeue is given for SlurmQueueRow lines.
extern const char* const kSlurmQueueFormat;
// The format string sinfo is given for WorkNode lines.
extern const char* const kSlurmNodeFormat;

// Longest text any reader takes (larger is an error, not a partial read).
constexpr std::size_t kSlurmTextLimit = 64u << 20;

bool readSlurmQueue(std::string_view text, std::vector<SlurmQueueRow>& out, std::string& error);

// `sinfo -h -N -o '%N|%T|%c|%C|%O|%m'`: one node per line (a node in two
// partitions shows twice; the second line is dropped).
bool readSlurmNodes(std::string_view text, std::vector<WorkNode>& out, std::string& error);

// `sbatch --parsable`: "ID" or "ID;CLUSTER", then a line end.
bool readSlurmJobId(std::string_view text, std::int64_t& id, std::string& error);

// A task's status line: "EXIT TRIES START END" (decimal numbers, Unix times).
bool readSlurmTaskStatus(std::string_view text, WorkStatus& out, std::string& error);

// A task's start line: "START NODE" (the Unix time its first try started,
// the node it runs on as Slurm names it).
bool readSlurmTaskStart(std::string_view text, std::int64_t& start, std::string& node, std::string& error);

// The item state a squeue state word stands for (held pending jobs by
// their reason).  Words it does not know count as waiting.
WorkStatus::State slurmState(const std::string& state, const std::string& reason);

// Why Slurm ended a task that did not complete, in its own words: its state,
// then its reason when it gives one ("TIMEOUT (TimeLimit)", "OUT_OF_MEMORY");
// empty for a task that completed or has not ended.
std::string slurmEndReason(const std::string& state, const std::string& reason);

// `squeue -h -t all --me -o '%F|%k'`: array job id and comment per line
// (the comment may hold '|' itself: everything after the first one).
bool readSlurmComments(std::string_view text, std::vector<std::pair<std::int64_t, std::string>>& out,
                       std::string& error);

// What scontrol, scancel or squeue print when they fail over several jobs
// or array tasks: whether every line is one of the answers Slurm gives for
// tasks that have ended or that it no longer knows ("13_0-1: Job has
// already finished", "Invalid job id specified for job 9", ...), or "No
// error" for the tasks it did act on.  False for an empty text.
bool slurmOnlyEndedOrUnknown(std::string_view text);

#endif
