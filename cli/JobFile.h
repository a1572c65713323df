#ifndef ZT_CLI_JOB_FILE_H
#define ZT_CLI_JOB_FILE_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

class ZtJob;
class ZtJobList;

// A job as zt's users describe it, on the command line or in a JSON job
// file, and its making into the library's job record.
struct JobDraft {
  std::string name;     // empty: the command
  std::string type = "cmdline";
  int priority = -1;    // -1: the farm's default
  std::string frames;   // a frame range: one work item per frame
  std::vector<std::pair<std::string, std::string>> env;
  std::string command;  // shell text
  std::string label;    // how other jobs of the same file name it
  std::vector<std::string> after;  // "done-job-...", "afterany-job-...", "afternotok-job-..." terms
  int retries = 0;      // automatic retries of a failed work item
  int retryDelay = 0;   // seconds before each automatic retry
  int timeLimit = -1;   // seconds the job may run, from its start (0 or less: none)
  int itemTimeLimit = -1;  // seconds each work item may run (0 or less: none)
  std::string chdir;    // working directory (empty: the submitter's)
  bool exportEnv = false;  // the submitter's whole environment too
};

// Largest priority a job may be given (the farm runs the smallest first).
constexpr long long kJobPriorityMax = 0x7FFFFFFF;

// Shell text that runs words as one command, each word as it is.
std::string shellJoin(const std::vector<std::string>& words);

// False with the reason in error when a frame range text has a step below
// 1 ("1-10x0"), a range that runs downward ("5-1") or names more frames
// than one range holds.
bool checkFrames(const std::string& text, std::string& error);
// The same, and count gets how many work items the text makes, counted
// from its ranges without making them.
bool countFrames(const std::string& text, long long& count, std::string& error);

// The dependency term of one "after" entry: a job id or (unless idOnly) a
// label, waited for until it has completed, or after "afterok:" the same,
// "afterany:" until it has ended in any way, "afternotok:" until it has
// ended failed or killed ("afterany:12" gives "afterany-job-12", "render"
// "done-job-render").  False when text is none of these.
bool dependencyTerm(const std::string& text, bool idOnly, std::string& term);

// Fills job from draft; false with the reason in error (the frames name
// no frame, or break a rule of checkFrames; an environment name that is
// empty or holds "=" or NUL, a value or directory holding NUL, a
// directory that is not absolute, retries or a delay below 0).  Retries
// and their delay go into every work item (the work record's "retry" and
// "retrydelay"); a job without frames then gets its one item, "1", here.
// Whether the directory exists is the caller's to check.
bool jobFromDraft(const JobDraft& draft, ZtJob& job, std::string& error);

// Largest JSON job file read, and deepest nesting in it.
constexpr size_t kJobJsonMaxBytes = 4 << 20;
constexpr int kJobJsonMaxDepth = 16;

// Reads a JSON job file: one job object, or {"jobs": [job, ...]}.  A job
// object has "command" (a text, or an array of words) and optionally
// "name", "type", "priority", "frames", "env" (an object of texts),
// "label" (one word without dashes, not of digits only: digits name a job
// by its id), "after" (labels of jobs of the same file, or job ids, each
// alone or after "afterok:", "afterany:" or "afternotok:", see
// dependencyTerm),
// "retries" and "retry_delay" (whole numbers from 0), "time_limit" and
// "item_time_limit" (whole seconds from 0; 0: none), "chdir" (an
// absolute directory) and "export_env" (true or false).
// Appends the jobs to jobs; false with the reason in error, jobs then
// unchanged.  accept (when given) sees each job's draft once the whole file
// is read and before any job is made of it (a frame range of millions is
// counted, not built); false from it ends the reading, jobs unchanged and
// error left as it was: the refusal is accept's to tell.
using JobDraftCheck = std::function<bool(const JobDraft&)>;
bool readJobJson(const std::string& text, ZtJobList& jobs, std::string& error,
                 const JobDraftCheck& accept = nullptr);

// Largest package job file read.
constexpr size_t kJobPackageMaxBytes = kJobJsonMaxBytes;

// Reads a job file in the compact package text form: one package whose
// nodes stand for the values of a JSON job file, with the same fields and
// rules.  A node without children is a text; one whose first child has a
// name an object of its children; one whose first child has none an array.
// A node with children holds nothing but blanks before them, so that the
// nodes may stand on lines of their own:
//   (=
//     (name=render)
//     (frames=1-10)
//     (env=(SCENE=a.scn))
//     (command=render.sh $ZT_FRAME_NUMBER)
//   )
// or (=(jobs=(=(label=a)(command=...))(=(after=(=a))(command=...)))).
// "priority" is a text of digits; "after" an array of labels or job ids;
// "command" a text or an array of words.  Appends the jobs to jobs; false
// with the reason in error, jobs then unchanged; accept as for
// readJobJson.
bool readJobPackage(const std::string& text, ZtJobList& jobs, std::string& error,
                    const JobDraftCheck& accept = nullptr);

#endif
