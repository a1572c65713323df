/*
 * Builds what the Slurm runner passes to sbatch and writes into a job's folder: shell-quoted
 * words, nice values, --array lists in both directions, --dependency values, the sbatch argument
 * vector, and the three shell files a task reads. slurmArrayList and readSlurmArrayList are
 * inverses for ascending, distinct indexes, and slurmSbatchArgs uses the former for --array. The
 * vector ends with task.sh and the array's offset; the script adds that offset to
 * SLURM_ARRAY_TASK_ID to get its item. It then sources job.sh from slurmJobFile and items/K.sh
 * from slurmItemsFile, where K is the item divided by kSlurmItemsPerFile. The job's text reaches
 * the shell only as quoted words.
 */
#include "slurm/SlurmCommands.h"

#include <algorithm>

// Each quote in the text closes the word, adds an escaped quote and reopens it, so the shell reads
// the whole text back as one literal word; empty text gives the word ''.
std::string slurmShellQuote(std::string_view text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  q += '\'';
  return q;
}

bool slurmHasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A negative priority (none) goes after every real one; other values are capped, so 12000 becomes
// 9999 and 5 stays 5.
int slurmNice(int priority) {
  if (priority < 0) return 10000;
  return std::min(priority, 9999);
}

// Runs of consecutive values collapse to "first-last", relying on the input being ascending:
// {0,1,2,3,4,7,9,10} gives "0-4", then ",7", then ",9-10". An empty vector gives an empty string.
std::string slurmArrayList(const std::vector<int>& tasks) {
  std::string s;
  for (std::size_t i = 0; i < tasks.size();) {
    std::size_t j = i;
    while (j + 1 < tasks.size() && tasks[j + 1] == tasks[j] + 1) ++j;
    if (!s.empty()) s += ',';
    s += std::to_string(tasks[i]);
    if (j > i) s += '-' + std::to_string(tasks[j]);
    i = j + 1;
  }
  return s;
}

namespace slurm_commands {
namespace {

// Reads unsigned decimal digits only, with no sign. The bound is checked after every digit, so x
// never overflows and stays within int. On success the digits are consumed from s; on failure s is
// left as it was.
bool readIndex(std::string_view& s, int& v) {
  std::size_t n = 0;
  long long x = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    x = x * 10 + (s[n] - '0');
    if (x > 0x7FFFFFFF) return false;
    ++n;
  }
  if (n == 0) return false;
  v = static_cast<int>(x);
  s.remove_prefix(n);
  return true;
}

// Any kind not named in the switch, AfterOk among them, falls through to "afterok".
const char* kindWord(WorkDependency::Kind k) {
  switch (k) {
    case WorkDependency::AfterAny: return "afterany";
    case WorkDependency::AfterNotOk: return "afternotok";
    case WorkDependency::AfterOk: break;
  }
  return "afterok";
}

}  // namespace
}  // namespace slurm_commands

// The parse builds into a local vector and assigns tasks only on success, so a failed read leaves
// the caller's vector as it was. Empty text yields no tasks and succeeds.
bool readSlurmArrayList(std::string_view text, int maxTasks, std::vector<int>& tasks, std::string& error) {
  std::vector<int> out;
  std::string_view s = text;
  while (!s.empty()) {
    int a = 0, b = 0;
    if (!slurm_commands::readIndex(s, a)) return error = "array list: not a number", false;
    b = a;
    if (!s.empty() && s[0] == '-') {
      s.remove_prefix(1);
      if (!slurm_commands::readIndex(s, b) || b < a) return error = "array list: not a range", false;
    }
    // A range must start above the last task already read, which keeps the whole list ascending
    // and distinct. The count is done in wide integers: with maxTasks 3, "0-2,5" fails at "5",
    // since 5-5+1+3 = 4 > 3.
    if ((!out.empty() && a <= out.back()) || static_cast<long long>(b) - a + 1 + out.size() >
                                                  static_cast<unsigned long long>(maxTasks))
      return error = "array list: not ascending, or too many tasks", false;
    // The loop stops at i == b before incrementing, so a range that ends at the largest int does
    // not overflow i.
    for (int i = a;; ++i) {
      out.push_back(i);
      if (i == b) break;
    }
    if (!s.empty()) {
      // A trailing comma is rejected, so "1," fails rather than being read as "1".
      if (s[0] != ',' || s.size() == 1) return error = "array list: not a comma between ranges", false;
      s.remove_prefix(1);
    }
  }
  tasks = std::move(out);
  return true;
}

// Dependencies with no job ids are skipped, and if every one is empty the result is empty. Kind
// AfterNotOk with ids {5} becomes "afternotok:5".
std::string slurmDependencyValue(const std::vector<SlurmDependency>& deps) {
  std::string v;
  for (const SlurmDependency& d : deps) {
    if (d.jobs.empty()) continue;
    if (!v.empty()) v += ',';
    v += slurm_commands::kindWord(d.kind);
    for (std::int64_t j : d.jobs) v += ':' + std::to_string(j);
  }
  return v;
}

// The job's own options come first and any extra --slurm-opt words after them. The script and its
// one argument come last, because sbatch takes the first word that is not an option as the script.
std::vector<std::string> slurmSbatchArgs(const SlurmBatch& b) {
  std::vector<std::string> a = {"sbatch", "--parsable", "--requeue", "--export=ALL"};
  a.push_back("--job-name=" + (b.name.empty() ? std::string("ztfarm") : b.name));
  a.push_back("--comment=" + b.comment);
  std::string array = "--array=" + slurmArrayList(b.tasks);
  // A positive concurrency adds Slurm's "%N" limit on tasks running at once, for example
  // "--array=0-4%2".
  if (b.concurrency > 0) array += '%' + std::to_string(b.concurrency);
  a.push_back(array);
  a.push_back("--nice=" + std::to_string(b.nice));
  a.push_back("--chdir=" + b.folder);
  // %A and %a are Slurm's array job id and task index, so each task has one log for both streams
  // in the job's slurm folder.
  a.push_back("--output=" + b.folder + "/slurm/%A_%a.log");
  a.push_back("--error=" + b.folder + "/slurm/%A_%a.log");
  if (b.held) a.push_back("--hold");
  // Slurm keeps time limits in whole minutes: the seconds rounded up.
  if (b.timeLimit > 0) a.push_back("--time=" + std::to_string((static_cast<long long>(b.timeLimit) + 59) / 60));
  // A dependency that can never be met leaves the array pending (reason
  // DependencyNeverSatisfied) until it is released or removed, as a farm
  // job stays blocked.
  if (!b.dependency.empty()) {
    a.push_back("--dependency=" + b.dependency);
    a.push_back("--kill-on-invalid-dep=no");
  }
  if (!b.partition.empty()) a.push_back("--partition=" + b.partition);
  if (!b.account.empty()) a.push_back("--account=" + b.account);
  a.insert(a.end(), b.extra.begin(), b.extra.end());
  // The offset becomes the script's $1: item = $1 + SLURM_ARRAY_TASK_ID.
  a.push_back(b.folder + "/task.sh");
  a.push_back(std::to_string(b.offset));
  return a;
}

std::string slurmJobFile(const WorkSubmission& job) {
  std::string s = "# The job's working directory, command, tries and variables.\n";
  s += "zt_workdir=" + slurmShellQuote(job.directory) + "\n";
  s += "zt_command=" + slurmShellQuote(job.command) + "\n";
  // The number of tries counts the first run plus the retries, with negative retries taken as 0:
  // retries 2 gives zt_tries=3.
  s += "zt_tries=" + std::to_string(1 + std::max(0, job.retries)) + "\n";
  // set -- replaces the sourcing shell's positional parameters with the job's NAME=value words,
  // which the task script later passes to env.
  s += "set --";
  for (const WorkVariable& v : job.env) s += " " + slurmShellQuote(v.first + "=" + v.second);
  s += "\n";
  return s;
}

std::string slurmItemsFile(const std::vector<const WorkItem*>& items) {
  // One case branch per item appends that item's variables after the job's. Because env applies
  // its words in order, an item's variable overrides a job variable of the same name. The caller
  // must pass only items of one file, grouped by index / kSlurmItemsPerFile.
  std::string s = "case $zt_item in\n";
  for (const WorkItem* it : items) {
    s += std::to_string(it->index) + ") set -- \"$@\"";
    for (const WorkVariable& v : it->env) s += " " + slurmShellQuote(v.first + "=" + v.second);
    s += " ;;\n";
  }
  s += "esac\n";
  return s;
}

// In the script, zt_item is read from $1 before job.sh is sourced, because that file's set --
// replaces $1. Every status line is written to a hidden temporary file and then moved into place,
// so a reader never sees half of one. Tries repeat until exit status 0 or zt_tries is reached.
// TERM, INT and HUP end the running try's process group and exit 143, 130 or 129, which is 128
// plus the signal number.
std::string slurmTaskScript(const std::string& folder) {
  return "#!/bin/sh\n"
         "# One work item of a job that ztfarm handed to Slurm: item $1 + the array\n"
         "# task's index.  Its output goes to out/ITEM.out and .err, and the exit\n"
         "# status, tries and times of each try to status/ITEM (\"EXIT TRIES START END\"):\n"
         "# Slurm keeps no record of an ended job once it forgets it.\n"
         "zt_dir=" + slurmShellQuote(folder) + "\n"
         "zt_item=$(( $1 + ${SLURM_ARRAY_TASK_ID:-0} ))\n"
         ". \"$zt_dir/job.sh\" || exit 1\n"
         ". \"$zt_dir/items/$(( zt_item / " + std::to_string(kSlurmItemsPerFile) + " )).sh\" || exit 1\n"
         "exec >\"$zt_dir/out/$zt_item.out\" 2>\"$zt_dir/out/$zt_item.err\" </dev/null\n"
         "zt_status() {\n"
         "  printf '%s %s %s %s\\n' \"$1\" \"$2\" \"$3\" \"$(date +%s)\" >\"$zt_dir/status/.$zt_item.$$\" &&\n"
         "    mv -f \"$zt_dir/status/.$zt_item.$$\" \"$zt_dir/status/$zt_item\"\n"
         "}\n"
         "# Ended: ztfarm, which looks at the marker in the folder above the\n"
         "# job's, asks Slurm at once.\n"
         "zt_ended() {\n"
         "  touch \"$zt_dir/../ended\" 2>/dev/null\n"
         "  exit \"$1\"\n"
         "}\n"
         "zt_try=0\n"
         "zt_start=$(date +%s)\n"
         "# When and where it started (\"START NODE\"), for an item that ends\n"
         "# before ztfarm sees it run.\n"
         "printf '%s %s\\n' \"$zt_start\" \"${SLURMD_NODENAME:-$(uname -n)}\" >\"$zt_dir/status/.$zt_item.$$\" &&\n"
         "  mv -f \"$zt_dir/status/.$zt_item.$$\" \"$zt_dir/status/$zt_item.start\"\n"
         "if ! cd -- \"$zt_workdir\"; then\n"
         "  echo \"ztfarm: cannot enter the working directory $zt_workdir\" >&2\n"
         "  zt_status 1 1 \"$zt_start\"\n"
         "  zt_ended 1\n"
         "fi\n"
         "# Each try runs in a session of its own (a process group this script\n"
         "# can end whole), its processes holding the item's lock: what a try\n"
         "# left running is ended when the try ends, and what an earlier run of\n"
         "# this script left (its shell killed, Slurm's next run begun) before\n"
         "# a try starts, so that no two tries of the item ever run at once.\n"
         "zt_lock=\"$zt_dir/status/$zt_item.lock\"\n"
         "zt_group=\"\"\n"
         "zt_leftovers() {\n"
         "  if ! flock -n \"$zt_lock\" true && read -r zt_old <\"$zt_dir/status/$zt_item.group\"; then\n"
         "    case $zt_old in\n"
         "      ''|*[!0-9]*|0|1) ;;\n"
         "      *) kill -KILL \"-$zt_old\" 2>/dev/null ;;\n"
         "    esac\n"
         "  fi\n"
         "  flock \"$zt_lock\" true\n"
         "}\n"
         "zt_stop() {\n"
         "  if [ -n \"$zt_group\" ]; then\n"
         "    kill -TERM \"-$zt_group\" 2>/dev/null\n"
         "    zt_wait=0\n"
         "    while kill -0 \"-$zt_group\" 2>/dev/null && [ \"$zt_wait\" -lt 50 ]; do\n"
         "      sleep 0.1\n"
         "      zt_wait=$((zt_wait + 1))\n"
         "    done\n"
         "    kill -KILL \"-$zt_group\" 2>/dev/null\n"
         "  fi\n"
         "  exit \"$1\"\n"
         "}\n"
         "trap 'zt_stop 143' TERM\n"
         "trap 'zt_stop 130' INT\n"
         "trap 'zt_stop 129' HUP\n"
         "while :; do\n"
         "  zt_try=$((zt_try + 1))\n"
         "  zt_leftovers\n"
         "  zt_start=$(date +%s)\n"
         "  # The try's session leader writes its own number (its group's), so\n"
         "  # that it is there however soon this script is killed.\n"
         "  setsid /bin/sh -c 'printf \"%s\\n\" \"$$\" >\"$1\"; shift; exec flock \"$@\"' zt_try \\\n"
         "    \"$zt_dir/status/$zt_item.group\" \"$zt_lock\" env -- \"$@\" /bin/sh -c \"$zt_command\" &\n"
         "  zt_group=$!\n"
         "  wait \"$zt_group\"\n"
         "  zt_code=$?\n"
         "  kill -KILL \"-$zt_group\" 2>/dev/null\n"
         "  zt_group=\"\"\n"
         "  zt_status \"$zt_code\" \"$zt_try\" \"$zt_start\"\n"
         "  if [ \"$zt_code\" -eq 0 ] || [ \"$zt_try\" -ge \"$zt_tries\" ]; then break; fi\n"
         "done\n"
         "zt_ended \"$zt_code\"\n";
}
