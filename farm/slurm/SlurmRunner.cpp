#include "slurm/SlurmRunner.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "FarmAccount.h"
#include "common/messaging/ZtMessageTags.h"
#include "slurm/SlurmCommands.h"
#include "slurm/SlurmExec.h"
#include "slurm/SlurmText.h"
#include "utils/files/ZtWholeFile.h"

namespace slurm_runner {
namespace {

// Job ids per squeue call: one command for many jobs, within any system's
// argument limits.
constexpr std::size_t kIdsPerCommand = 500;

// The runner's own files of a job: a plan holds a line per item, so a
// large job's is megabytes; nothing it writes comes near the bound.
constexpr std::size_t kMaxRunnerFileBytes = 1u << 30;

bool readFile(const std::string& path, std::string& out) {
  ZtWholeFileRules rules;
  rules.maxBytes = kMaxRunnerFileBytes;
  std::string why;
  return zt_read_whole_file(path, out, why, rules) == ZtWholeFileRead::Read;
}

// Written beside the file and renamed over it, so a reader never sees half.
bool writeFile(const std::string& path, const std::string& bytes, bool executable = false) {
  const std::string tmp = path + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0700 : 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string firstLine(const std::string& text) {
  std::string l = text.substr(0, text.find('\n'));
  if (l.size() > 300) l.resize(300);
  return l;
}

int removeOne(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The owner nftw() gives a part of a job's folder to (one walk at a time:
// the loop runs on one thread).
uid_t g_giveUid = 0;
gid_t g_giveGid = 0;
int giveOne(const char* path, const struct stat*, int, struct FTW*) {
  return lchown(path, g_giveUid, g_giveGid);
}

// A command with its targets as one comma-separated argument (scontrol
// takes a list so; given as separate arguments it acts on more than named).
std::vector<std::string> withList(std::vector<std::string> argv, const std::string& lead,
                                  const std::vector<std::string>& targets,
                                  const std::vector<std::string>& after = {}) {
  std::string list = lead;
  for (std::size_t i = 0; i < targets.size(); ++i) list += (i ? "," : "") + targets[i];
  argv.push_back(list);
  argv.insert(argv.end(), after.begin(), after.end());
  return argv;
}

bool validName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos && !slurmHasNul(name);
}

}  // namespace
}  // namespace slurm_runner

SlurmRunner::SlurmRunner(Options options) : m_options(std::move(options)) {}

std::string SlurmRunner::where() const { return name() + " (jobs' folders in " + m_options.folder + ")"; }

bool SlurmRunner::supports(int command) const {
  static const int kNone[] = {ZT_COMMAND_PREEMPT_JOB, ZT_COMMAND_SHOVE_JOB, ZT_COMMAND_PREEMPT_WORK,
                              ZT_COMMAND_COMPLETE_WORK};
  return std::find(std::begin(kNone), std::end(kNone), command) == std::end(kNone);
}

bool SlurmRunner::run(std::vector<std::string> argv, std::string* out, bool benignMissing, const std::string& user) {
  const std::string name = argv.empty() ? std::string() : argv[0];
  FarmAccount account;
  std::string why;
  if (!user.empty() && !FarmAccount::find(user, account, why)) return fail("Slurm's " + name + " not run: " + why);
  argv.insert(argv.begin(), m_options.prefix.begin(), m_options.prefix.end());
  // sbatch hands its environment to the tasks: a login's, never the farm's.
  const SlurmExecResult r = slurmExec(argv, m_options.env, m_options.timeoutMs, user.empty() ? nullptr : &account,
                                      name == "sbatch");
  ++m_commands;
  if (!r.ran) return fail("Slurm's " + name + " " + r.failure + " (is Slurm's controller up?)");
  if (r.exitStatus != 0) {
    // A command over several tasks answers for each: tasks that have ended
    // or that Slurm has forgotten have nothing left to hold, release or
    // change, and squeue -j with only forgotten ids has nothing to list.
    if (benignMissing && slurmOnlyEndedOrUnknown(r.err + r.out)) {
      if (out != nullptr) out->clear();
      return true;
    }
    const std::string why = slurm_runner::firstLine(r.err.empty() ? r.out : r.err);
    return fail("Slurm's " + name + " failed (exit status " + std::to_string(r.exitStatus) + ")" +
                (why.empty() ? std::string() : ": " + why));
  }
  if (out != nullptr) *out = r.out;
  return true;
}

bool SlurmRunner::check() {
  static const char* const kCommands[] = {"sbatch", "squeue", "scancel", "scontrol", "sinfo"};
  std::string missing;
  std::string path;
  for (const WorkVariable& v : m_options.env)
    if (v.first == "PATH") path = v.second;
  if (path.empty() && getenv("PATH") != nullptr) path = getenv("PATH");
  for (const char* c : kCommands) {
    bool found = false;
    std::stringstream dirs(path);
    std::string d;
    while (!found && std::getline(dirs, d, ':'))
      found = !d.empty() && access((d + "/" + c).c_str(), X_OK) == 0;
    if (!found) missing += std::string(missing.empty() ? "" : ", ") + c;
  }
  if (!missing.empty())
    return fail("Slurm's commands are missing (" + missing +
                "): install Slurm's client commands (Debian: slurm-client)");
  std::string out;
  if (!run({"scontrol", "ping"}, &out) || out.find("UP") == std::string::npos)
    return fail("Slurm's controller does not answer: " + (m_error.empty() ? slurm_runner::firstLine(out) : m_error));
  return true;
}

bool SlurmRunner::validHandle(const std::string& handle) const {
  if (handle.empty() || handle.size() > 64) return false;
  for (char c : handle)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

std::string SlurmRunner::outputPath(const std::string& handle, int item, bool error) const {
  return m_options.folder + "/" + handle + "/out/" + std::to_string(item) + (error ? ".err" : ".out");
}

bool SlurmRunner::started(const std::string& handle, int item, std::int64_t& start, std::string& node) {
  if (!validHandle(handle)) return false;
  std::string text, err;
  return slurm_runner::readFile(m_options.folder + "/" + handle + "/status/" + std::to_string(item) + ".start",
                                text) &&
         readSlurmTaskStart(text, start, node, err);
}

bool SlurmRunner::itemsMayHaveEnded() {
  struct stat st;
  const std::int64_t seen = stat((m_options.folder + "/ended").c_str(), &st) != 0
                                ? 0
                                : static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const bool changed = m_endedSeen >= 0 && seen != m_endedSeen;
  m_endedSeen = seen;
  return changed;
}

bool SlurmRunner::prepare(const WorkSubmission& job, std::string& handle) {
  using namespace slurm_runner;
  if (job.items.empty()) return fail("the job has no work items");
  if (slurmHasNul(job.command) || slurmHasNul(job.directory) || slurmHasNul(job.name))
    return fail("the job's name, command or directory holds a NUL byte");
  for (const WorkVariable& v : job.env)
    if (!validName(v.first) || slurmHasNul(v.second)) return fail("the job's variable is not valid: " + v.first);
  std::vector<const WorkItem*> items;
  for (const WorkItem& it : job.items) {
    if (it.index < 0) return fail("a work item has a negative index");
    for (const WorkVariable& v : it.env)
      if (!validName(v.first) || slurmHasNul(v.second)) return fail("an item's variable is not valid: " + v.first);
    items.push_back(&it);
  }
  std::sort(items.begin(), items.end(), [](const WorkItem* a, const WorkItem* b) { return a->index < b->index; });
  for (std::size_t i = 1; i < items.size(); ++i)
    if (items[i]->index == items[i - 1]->index) return fail("two work items have the same index");

  Plan plan;
  plan.name = job.name;
  plan.nice = slurmNice(job.priority);
  plan.concurrency = std::max(0, job.concurrency);
  plan.held = job.held;
  plan.timeLimit = std::max(0, job.timeLimit);
  plan.user = job.user;
  FarmAccount account;
  std::string notFound;
  if (!plan.user.empty() && !FarmAccount::find(plan.user, account, notFound)) return fail(notFound);
  std::vector<SlurmDependency> deps;
  for (const WorkDependency& d : job.dependencies) {
    const std::vector<std::int64_t> ids = jobIds(d.handle);
    if (ids.empty()) return fail("the job waited for (" + d.handle + ") is not in Slurm");
    deps.push_back({d.kind, ids});
  }
  plan.dependency = slurmDependencyValue(deps);
  // Arrays of at most maxArraySize tasks, each task index below it.
  const int size = std::max(1, m_options.maxArraySize);
  for (const WorkItem* it : items) {
    const int offset = it->index / size * size;
    if (plan.arrays.empty() || plan.arrays.back().offset != offset) plan.arrays.push_back({offset, {}, 0});
    plan.arrays.back().tasks.push_back(it->index - offset);
  }

  std::string templ = m_options.folder + "/job" + std::to_string(job.job) + "-XXXXXX";
  if (mkdtemp(&templ[0]) == nullptr)
    return failTransient("cannot make the job's folder in " + m_options.folder + ": " + strerror(errno));
  const std::string dir = templ;
  handle = dir.substr(dir.rfind('/') + 1);
  // What could not be written (a full disk) is no fault of the job's: the
  // half-made folder goes, and the job is offered again later.
  const auto unwritten = [&](const std::string& what) {
    const std::string why = what + ": " + strerror(errno);
    nftw(dir.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    return failTransient(why);
  };
  // Owner-only, as ztfarm's own job logs: the files hold the job's
  // variables and output, and the tasks run as the user who submits them.
  for (const char* sub : {"/items", "/out", "/status", "/slurm"})
    if (mkdir((dir + sub).c_str(), 0700) != 0) return unwritten("cannot make " + dir + sub);
  bool ok = writeFile(dir + "/job.sh", slurmJobFile(job)) &&
            writeFile(dir + "/task.sh", slurmTaskScript(dir), true) && writeFile(dir + "/name", plan.name) &&
            writeFile(dir + "/dependency", plan.dependency) && writeFile(dir + "/user", plan.user);
  for (std::size_t i = 0; ok && i < items.size();) {
    const int file = items[i]->index / kSlurmItemsPerFile;
    std::vector<const WorkItem*> group;
    while (i < items.size() && items[i]->index / kSlurmItemsPerFile == file) group.push_back(items[i++]);
    ok = writeFile(dir + "/items/" + std::to_string(file) + ".sh", slurmItemsFile(group));
  }
  if (!ok) return unwritten("cannot write the job's files in " + dir);
  // Submitted as another account, what sbatch and the tasks read and write
  // is that account's: the scripts, the items, the output and status
  // folders.  The folder itself and the farm's own files in it (the plan,
  // the Slurm ids, the user) stay the farm's: the account may pass through
  // it (as through the folders above it, see main.cpp) but cannot change
  // what the farm acts on as root.
  if (!plan.user.empty()) {
    g_giveUid = account.uid;
    g_giveGid = account.gid;
    bool given = chmod(dir.c_str(), 0711) == 0;
    for (const char* part : {"/job.sh", "/task.sh", "/items", "/out", "/status", "/slurm"})
      given = given && nftw((dir + part).c_str(), giveOne, 16, FTW_PHYS) == 0;
    if (!given) return unwritten("cannot give the job's files in " + dir + " to " + plan.user);
  }
  // The plan is written last: a folder without one was never prepared whole.
  if (!savePlan(handle, plan)) return unwritten("cannot write the job's plan in " + dir);
  m_plans[handle] = std::move(plan);
  return true;
}

bool SlurmRunner::load(const std::string& handle, Plan*& plan) {
  using namespace slurm_runner;
  const auto found = m_plans.find(handle);
  if (found != m_plans.end()) {
    plan = &found->second;
    return true;
  }
  if (!validHandle(handle)) return fail("not a job handle of the Slurm runner: " + handle);
  const std::string dir = m_options.folder + "/" + handle;
  std::string text, arrays;
  Plan p;
  if (!readFile(dir + "/plan", text) || !readFile(dir + "/name", p.name) ||
      !readFile(dir + "/dependency", p.dependency))
    return fail("the job's folder " + dir + " is missing or incomplete");
  // Written since jobs are submitted as their users: none, the farm's own.
  readFile(dir + "/user", p.user);
  std::istringstream in(text);
  std::string line;
  int held = 0;
  std::string err;
  std::istringstream head;
  if (std::getline(in, line)) head.str(line);
  if (!(head >> p.nice >> p.concurrency >> held)) return fail("the job's plan in " + dir + " is damaged");
  p.held = held != 0;
  // The time limit came later: a plan without one has none.
  if (!(head >> p.timeLimit)) p.timeLimit = 0;
  if (p.timeLimit < 0) return fail("the job's plan in " + dir + " is damaged");
  while (std::getline(in, line)) {
    std::istringstream l(line);
    Array a;
    std::string list, again;
    if (!(l >> a.offset >> list) ||
        (list != "-" && !readSlurmArrayList(list, std::max(1, m_options.maxArraySize), a.tasks, err)))
      return fail("the job's plan in " + dir + " is damaged");
    if (l >> again) {
      if (again != "again") return fail("the job's plan in " + dir + " is damaged");
      a.again = true;
    }
    p.arrays.push_back(std::move(a));
  }
  if (readFile(dir + "/arrays", arrays)) {
    std::istringstream al(arrays);
    std::size_t index = 0;
    std::int64_t id = 0;
    while (al >> index >> id)
      if (index < p.arrays.size()) p.arrays[index].id = id;
  }
  plan = &(m_plans[handle] = std::move(p));
  return true;
}

bool SlurmRunner::savePlan(const std::string& handle, const Plan& plan) {
  std::string text = std::to_string(plan.nice) + " " + std::to_string(plan.concurrency) + " " +
                     (plan.held ? "1" : "0") + " " + std::to_string(plan.timeLimit) + "\n";
  // "OFFSET TASKS" per array; TASKS "-" when its items moved to another,
  // and " again" after an array submitted again.
  for (const Array& a : plan.arrays)
    text += std::to_string(a.offset) + " " + (a.tasks.empty() ? std::string("-") : slurmArrayList(a.tasks)) +
            (a.again ? " again" : "") + "\n";
  if (!slurm_runner::writeFile(m_options.folder + "/" + handle + "/plan", text))
    return fail("cannot write the job's plan in " + m_options.folder + "/" + handle + ": " + strerror(errno));
  return true;
}

bool SlurmRunner::saveArrays(const std::string& handle, const Plan& plan) {
  std::string text;
  for (std::size_t i = 0; i < plan.arrays.size(); ++i)
    if (plan.arrays[i].id != 0) text += std::to_string(i) + " " + std::to_string(plan.arrays[i].id) + "\n";
  if (!slurm_runner::writeFile(m_options.folder + "/" + handle + "/arrays", text))
    return fail("cannot write the job's Slurm ids in " + m_options.folder + "/" + handle + ": " + strerror(errno));
  return true;
}

std::vector<std::int64_t> SlurmRunner::jobIds(const std::string& handle) {
  std::vector<std::int64_t> ids;
  Plan* plan = nullptr;
  if (!load(handle, plan)) return ids;
  std::size_t arrays = 0;
  for (const Array& a : plan->arrays) {
    if (a.tasks.empty()) continue;
    ++arrays;
    if (a.id != 0) ids.push_back(a.id);
  }
  if (ids.size() != arrays) ids.clear();
  return ids;
}

bool SlurmRunner::start(const std::string& handle) {
  Plan* plan = nullptr;
  if (!load(handle, plan)) return false;
  const auto comment = [&](std::size_t i) { return "ztfarm:" + handle + ":" + std::to_string(i); };
  bool searched = false;
  for (std::size_t i = 0; i < plan->arrays.size(); ++i) {
    Array& a = plan->arrays[i];
    if (a.id != 0 || a.tasks.empty()) continue;
    // An array submitted just before a crash, before its id was written.
    if (!searched) {
      searched = true;
      std::string out, err;
      std::vector<std::pair<std::int64_t, std::string>> rows;
      if (!run({"squeue", "-h", "-t", "all", plan->user.empty() ? "--me" : "--user=" + plan->user, "-o", "%F|%k"},
               &out))
        return false;
      if (!readSlurmComments(out, rows, err)) return fail("Slurm's squeue: " + err);
      for (const auto& r : rows)
        for (std::size_t k = 0; k < plan->arrays.size(); ++k)
          if (plan->arrays[k].id == 0 && r.second == comment(k)) plan->arrays[k].id = r.first;
      if (a.id != 0) {
        if (!saveArrays(handle, *plan)) return false;
        continue;
      }
    }
    SlurmBatch b;
    b.name = plan->name;
    b.comment = comment(i);
    b.tasks = a.tasks;
    b.offset = a.offset;
    b.concurrency = plan->concurrency;
    b.nice = plan->nice;
    b.held = plan->held;
    b.timeLimit = plan->timeLimit;
    // What is submitted again ran once already: what it waited for was met.
    b.dependency = a.again ? std::string() : plan->dependency;
    b.folder = m_options.folder + "/" + handle;
    b.partition = m_options.partition;
    b.account = m_options.account;
    b.extra = m_options.sbatchOptions;
    std::string out, err;
    if (!run(slurmSbatchArgs(b), &out, false, plan->user)) return false;
    if (!readSlurmJobId(out, a.id, err)) return fail("Slurm's " + err);
    // Submitted: its id is known here, and found again by its comment when
    // it could not be written (a full disk) and ztfarm starts anew.  Not
    // a failure, which would fail the job while its array runs.
    saveArrays(handle, *plan);
  }
  return true;
}

bool SlurmRunner::remove(const std::string& handle) {
  if (!validHandle(handle)) return fail("not a job handle of the Slurm runner: " + handle);
  m_plans.erase(handle);
  const std::string dir = m_options.folder + "/" + handle;
  if (nftw(dir.c_str(), slurm_runner::removeOne, 16, FTW_DEPTH | FTW_PHYS) == 0 || errno == ENOENT) return true;
  return fail("cannot remove the job's folder " + dir + ": " + strerror(errno));
}

bool SlurmRunner::targets(const std::string& handle, const std::vector<int>& items, std::vector<std::string>& out) {
  Plan* plan = nullptr;
  if (!load(handle, plan)) return false;
  out.clear();
  for (const Array& a : plan->arrays) {
    if (a.tasks.empty()) continue;
    if (a.id == 0) return fail("the job is not in Slurm yet (" + handle + ")");
    if (items.empty()) {
      out.push_back(std::to_string(a.id));
      continue;
    }
    std::vector<int> tasks;
    for (int item : items) {
      const int task = item - a.offset;
      if (std::binary_search(a.tasks.begin(), a.tasks.end(), task)) tasks.push_back(task);
    }
    std::sort(tasks.begin(), tasks.end());
    tasks.erase(std::unique(tasks.begin(), tasks.end()), tasks.end());
    // One target per array: "ID_[0-3,7]".
    if (!tasks.empty()) out.push_back(std::to_string(a.id) + "_[" + slurmArrayList(tasks) + "]");
  }
  return true;
}

bool SlurmRunner::poll(const std::vector<std::string>& handles, std::vector<std::vector<WorkStatus>>& statuses) {
  using namespace slurm_runner;
  std::vector<Plan*> plans;
  std::map<std::int64_t, std::pair<std::size_t, std::size_t>> byId;  // array id -> (handle, array)
  std::vector<std::string> ids;
  for (std::size_t h = 0; h < handles.size(); ++h) {
    Plan* p = nullptr;
    if (!load(handles[h], p)) return false;
    plans.push_back(p);
    for (std::size_t a = 0; a < p->arrays.size(); ++a)
      if (p->arrays[a].id != 0 && !p->arrays[a].tasks.empty()) {
        byId[p->arrays[a].id] = {h, a};
        ids.push_back(std::to_string(p->arrays[a].id));
      }
  }
  std::map<std::pair<std::int64_t, int>, SlurmQueueRow> rows;
  for (std::size_t i = 0; i < ids.size(); i += kIdsPerCommand) {
    std::string list, out, err;
    for (std::size_t k = i; k < ids.size() && k < i + kIdsPerCommand; ++k) list += (list.empty() ? "" : ",") + ids[k];
    std::vector<SlurmQueueRow> got;
    if (!run({"squeue", "-h", "-r", "-t", "all", "-j", list, "-o", kSlurmQueueFormat}, &out, true)) return false;
    if (!readSlurmQueue(out, got, err)) return fail("Slurm's " + err);
    for (SlurmQueueRow& r : got) rows[{r.arrayJob, r.task < 0 ? 0 : r.task}] = std::move(r);
  }
  std::vector<std::vector<WorkStatus>> result(handles.size());
  for (std::size_t h = 0; h < handles.size(); ++h) {
    const std::string dir = m_options.folder + "/" + handles[h];
    for (const Array& a : plans[h]->arrays) {
      for (int task : a.tasks) {
        WorkStatus s;
        s.index = a.offset + task;
        const auto row = rows.find({a.id, task});
        bool ended = true;
        if (a.id == 0) {
          s.state = WorkStatus::Waiting;
          s.reason = "not submitted to Slurm";
          ended = false;
        } else if (row != rows.end()) {
          s.state = slurmState(row->second.state, row->second.reason);
          s.timedOut = row->second.state == "TIMEOUT";
          s.reason = row->second.reason == "None" ? std::string() : row->second.reason;
          // "Dependency", or "DependencyNeverSatisfied" when an item it
          // waits for failed in Slurm (run again since or not).
          s.onDependency = s.state == WorkStatus::Waiting && row->second.reason.rfind("Dependency", 0) == 0;
          ended = s.state == WorkStatus::Complete || s.state == WorkStatus::Failed || s.state == WorkStatus::Killed;
          // An item Slurm failed or ended carries Slurm's word for why.
          if (ended && s.state != WorkStatus::Complete) s.reason = slurmEndReason(row->second.state, row->second.reason);
        } else {
          s.state = WorkStatus::Lost;
        }
        if (ended) {
          std::string text, err;
          WorkStatus f;
          if (readFile(dir + "/status/" + std::to_string(s.index), text) && readSlurmTaskStatus(text, f, err)) {
            s.exitStatus = f.exitStatus;
            s.tries = f.tries;
            s.start = f.start;
            s.end = f.end;
            // Slurm has forgotten the task: its status line tells.
            if (s.state == WorkStatus::Lost) s.state = f.exitStatus == 0 ? WorkStatus::Complete : WorkStatus::Failed;
          } else if (s.state == WorkStatus::Complete) {
            s.exitStatus = 0;
          }
        }
        result[h].push_back(std::move(s));
      }
    }
  }
  statuses = std::move(result);
  return true;
}

bool SlurmRunner::cancel(const std::string& handle, const std::vector<int>& items) {
  std::vector<std::string> t;
  if (!targets(handle, items, t)) return false;
  std::vector<std::string> argv = {"scancel"};
  argv.insert(argv.end(), t.begin(), t.end());
  return t.empty() || run(argv, nullptr, true);
}

bool SlurmRunner::hold(const std::string& handle, const std::vector<int>& items) {
  std::vector<std::string> t;
  if (!targets(handle, items, t)) return false;
  return t.empty() || run(slurm_runner::withList({"scontrol", "hold"}, "", t), nullptr, true);
}

bool SlurmRunner::release(const std::string& handle, const std::vector<int>& items) {
  std::vector<std::string> t;
  if (!targets(handle, items, t)) return false;
  Plan* plan = nullptr;
  if (!load(handle, plan)) return false;
  if (t.empty()) return true;
  // The whole job released (unblocked): it waits for nothing any more.
  if (items.empty() && !plan->dependency.empty()) {
    if (!run(slurm_runner::withList({"scontrol", "update"}, "JobId=", t, {"Dependency="}), nullptr, true))
      return false;
    plan->dependency.clear();
    if (!slurm_runner::writeFile(m_options.folder + "/" + handle + "/dependency", ""))
      return fail("cannot write the job's files in " + m_options.folder + "/" + handle + ": " + strerror(errno));
  }
  return run(slurm_runner::withList({"scontrol", "release"}, "", t), nullptr, true) &&
         run(slurm_runner::withList({"scontrol", "update"}, "JobId=", t, {"Nice=" + std::to_string(plan->nice)}),
             nullptr, true);
}

bool SlurmRunner::requeue(const std::string& handle, const std::vector<int>& items) {
  std::vector<std::string> t;
  if (!targets(handle, items, t)) return false;
  Plan* plan = nullptr;
  if (!load(handle, plan)) return false;
  // The earlier run's status and output go first, so that a poll never
  // takes them for the new run's.
  const std::string dir = m_options.folder + "/" + handle;
  for (const Array& a : plan->arrays)
    for (int task : a.tasks) {
      const int item = a.offset + task;
      if (!items.empty() && std::find(items.begin(), items.end(), item) == items.end()) continue;
      for (const std::string& f : {dir + "/status/" + std::to_string(item), dir + "/status/" + std::to_string(item) + ".start",
                                   outputPath(handle, item, false),
                                   outputPath(handle, item, true)})
        if (unlink(f.c_str()) != 0 && errno != ENOENT) return fail("cannot remove " + f + ": " + strerror(errno));
    }
  if (t.empty()) return true;
  // Items whose arrays Slurm has forgotten (after its MinJobAge) cannot be
  // requeued: they move to new arrays, one per array they were in (their
  // task indexes stay below the array size), written to the plan before
  // they are submitted, as at the hand-over.
  std::vector<int> lost;
  if (!forgotten(*plan, items, lost)) return false;
  if (!lost.empty()) {
    const std::size_t before = plan->arrays.size();
    for (std::size_t i = 0; i < before; ++i) {
      Array moved;
      moved.offset = plan->arrays[i].offset;
      moved.again = true;
      std::vector<int>& tasks = plan->arrays[i].tasks;
      for (auto it = tasks.begin(); it != tasks.end();) {
        if (std::binary_search(lost.begin(), lost.end(), moved.offset + *it)) {
          moved.tasks.push_back(*it);
          it = tasks.erase(it);
        } else {
          ++it;
        }
      }
      if (!moved.tasks.empty()) plan->arrays.push_back(std::move(moved));
    }
    if (!savePlan(handle, *plan) || !start(handle)) return false;
    // The new arrays' tasks wait already; the rest is requeued.
    std::vector<int> rest;
    for (std::size_t i = 0; i < before; ++i)
      for (int task : plan->arrays[i].tasks) {
        const int item = plan->arrays[i].offset + task;
        if (items.empty() || std::find(items.begin(), items.end(), item) != items.end()) rest.push_back(item);
      }
    if (rest.empty()) return true;
    if (!targets(handle, rest, t)) return false;
    if (t.empty()) return true;
  }
  // Slurm holds a requeued job back for a while (its begin time); a retry
  // asked for runs as soon as there is room.
  return run(slurm_runner::withList({"scontrol", "requeue"}, "", t), nullptr, true) &&
         run(slurm_runner::withList({"scontrol", "update"}, "JobId=", t, {"StartTime=now"}), nullptr, true);
}

bool SlurmRunner::forgotten(const Plan& plan, const std::vector<int>& items, std::vector<int>& out) {
  using namespace slurm_runner;
  out.clear();
  std::string list;
  for (const Array& a : plan.arrays)
    if (a.id != 0 && !a.tasks.empty()) list += (list.empty() ? "" : ",") + std::to_string(a.id);
  if (list.empty()) return true;
  std::string text, err;
  std::vector<SlurmQueueRow> rows;
  if (!run({"squeue", "-h", "-r", "-t", "all", "-j", list, "-o", kSlurmQueueFormat}, &text, true)) return false;
  if (!readSlurmQueue(text, rows, err)) return fail("Slurm's " + err);
  std::set<std::pair<std::int64_t, int>> known;
  for (const SlurmQueueRow& r : rows) known.insert({r.arrayJob, r.task < 0 ? 0 : r.task});
  for (const Array& a : plan.arrays) {
    if (a.id == 0) continue;
    for (int task : a.tasks) {
      const int item = a.offset + task;
      if (!items.empty() && std::find(items.begin(), items.end(), item) == items.end()) continue;
      if (!known.count({a.id, task})) out.push_back(item);
    }
  }
  std::sort(out.begin(), out.end());
  return true;
}

bool SlurmRunner::setPriority(const std::string& handle, int priority) {
  Plan* plan = nullptr;
  if (!load(handle, plan)) return false;
  // Slurm gives a held job that is changed a priority again, which lets it
  // run: held items get the new value when they are released.
  std::vector<std::vector<WorkStatus>> all;
  if (!poll({handle}, all)) return false;
  std::vector<int> items;
  for (const WorkStatus& s : all[0])
    if (s.state == WorkStatus::Waiting || s.state == WorkStatus::Running) items.push_back(s.index);
  plan->nice = slurmNice(priority);
  if (!savePlan(handle, *plan)) return false;
  std::vector<std::string> t;
  if (items.empty() || !targets(handle, items, t)) return items.empty();
  return t.empty() || run(slurm_runner::withList({"scontrol", "update"}, "JobId=", t,
                                                 {"Nice=" + std::to_string(plan->nice)}),
                          nullptr, true);
}

bool SlurmRunner::nodes(std::vector<WorkNode>& out) {
  std::vector<std::string> argv = {"sinfo", "-h", "-N", "-o", kSlurmNodeFormat};
  if (!m_options.partition.empty()) argv.push_back("--partition=" + m_options.partition);
  std::string text, err;
  if (!run(argv, &text)) return false;
  if (!readSlurmNodes(text, out, err)) return fail("Slurm's " + err);
  return true;
}
