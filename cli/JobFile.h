#ifndef ZT_CLI_JOB_FILE_H
#define ZT_CLI_JOB_FILE_H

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
  std::vector<std::string> after;  // "done-job-..." terms
};

// Shell text that runs words as one command, each word as it is.
std::string shellJoin(const std::vector<std::string>& words);

// Fills job from draft; false with the reason in error (the frames name
// no frame).
bool jobFromDraft(const JobDraft& draft, ZtJob& job, std::string& error);

// Largest JSON job file read, and deepest nesting in it.
constexpr size_t kJobJsonMaxBytes = 4 << 20;
constexpr int kJobJsonMaxDepth = 16;

// Reads a JSON job file: one job object, or {"jobs": [job, ...]}.  A job
// object has "command" (a text, or an array of words) and optionally
// "name", "type", "priority", "frames", "env" (an object of texts),
// "label" and "after" (labels of jobs of the same file, or job ids).
// Appends the jobs to jobs; false with the reason in error, jobs then
// unchanged.
bool readJobJson(const std::string& text, ZtJobList& jobs, std::string& error);

#endif
