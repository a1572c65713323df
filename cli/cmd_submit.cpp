// zt submit: a command, or the jobs of a file, as jobs of the farm.
#include "Cli.h"
#include "JobFile.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <climits>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "api/ZtSession.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobGraph.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"
#include "utils/base/ZtString.h"
#include "utils/config/ZtConfig.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtEnv.h"
#include "utils/record/ZtStringList.h"

namespace zt_cli {

namespace {

// The time-out of a submission's call.  The farm answers a submission once
// it has stored every job and item of it, so that a large one keeps the
// answer longer than other calls; a call that gave up waiting would tell
// of a failure while the farm keeps the jobs, and a second try would
// submit them all again.  The call's time-out bounds each wait of its
// exchange to a fifth of it: it is made at least five times an allowance
// for the farm's storing (10 s for a commit on a busy disk, then 40 ms a
// job and 0.5 ms an item, three times what a sanitized build took on two
// loaded cores), never less than configured, until the call returns.
// Waiting long for a farm that holds the connection open is safe; telling
// of a failure for jobs it keeps is not.
class SubmissionTimeout {
 public:
  explicit SubmissionTimeout(const ZtJobList& jobs) : m_saved(ZtSession::current().timeout()) {
    long long items = 0;
    for (int i = 0; i < jobs.length(); ++i)
      if (const ZtJob* job = jobs.get(i)) items += std::max(1, job->agenda().length());
    const long long allowance = 10000 + 40LL * jobs.length() + items / 2;
    const long long ms = std::min<long long>(5 * allowance, INT_MAX);
    if (ms > ztgettimeout()) ztsettimeout(static_cast<int>(ms));
  }
  ~SubmissionTimeout() { ZtSession::current().timeout(m_saved); }
  SubmissionTimeout(const SubmissionTimeout&) = delete;
  SubmissionTimeout& operator=(const SubmissionTimeout&) = delete;

 private:
  int m_saved;
};


struct SubmitArgs {
  std::string name;
  std::string frames;
  std::string type = "cmdline";
  std::string priority;  // empty: the farm's default
  bool dryRun = false;
  std::vector<std::string> env;
  std::vector<std::string> after;
  std::string file;
  std::string retries;     // empty: none
  std::string retryDelay;  // empty: none
  std::string timeLimit;      // empty: none
  std::string itemTimeLimit;  // empty: none
  std::string chdir;       // empty: the folder zt runs in
  bool exportEnv = false;
};

// Digits only, at most 2147483647: "-5" is not "none", and a number past
// the limit is not cut to fit.  False when text is none.
bool wholeNumber(const std::string& text, int& out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const long long v = std::stoll(text);
  if (v > kJobPriorityMax) return false;
  out = static_cast<int>(v);
  return true;
}

// A job's working directory must be there when it is submitted: an item
// that cannot enter it fails rather than running elsewhere.
bool checkDirectory(const std::string& what, const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    const int e = errno;
    usageError(what + " cannot be entered: " + dir + ": " + strerror(e));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    usageError(what + " is not a directory: " + dir);
    return false;
  }
  return true;
}

// Frames from which the farm's limit is asked for before the items are
// made: a large job is refused as the farm would refuse it, without
// making, sending and decoding every item first.
constexpr long long kAskLimitFrom = 1000;

// Whether the draft's frames are within the farm's --max-items; false with
// the farm's own refusal as the last error when they are not.  A farm that
// does not tell its limit is left to refuse the job itself.
bool withinFarmLimit(const JobDraft& draft) {
  long long count = 0;
  std::string error;
  if (draft.frames.empty() || !countFrames(draft.frames, count, error) || count < kAskLimitFrom) return true;
  ZtConfig config;
  if (!ztsupervisorconfig(config)) return true;
  const std::string limit = config.option(ZtString("max_items")).str();
  if (limit.empty() || limit.size() > 10 || limit.find_first_not_of("0123456789") != std::string::npos ||
      count <= std::stoll(limit))
    return true;
  // The same words as the farm's refusal.
  const std::string name = draft.name.empty() ? draft.command : draft.name;
  ZtError refused(ZT_API_ERROR_TEXT);
  refused.set(ZtString("ERROR"), ZtString("job \"" + name + "\" has " + std::to_string(count) +
                                          " work items; ztfarm takes at most " + limit +
                                          " per job (its --max-items): nothing was submitted"));
  zterror() = refused;
  return false;
}

// The jobs of a job file: a JSON job file (it begins with "{"), a job file
// in the compact package text form (it begins with "("), or the library's
// record forms: a job graph (compiled into its jobs, each waiting for those
// its links start from), a job list or one job in the XML form, one job in
// the binary form.  In the JSON and package forms each job's frames are
// held against the farm's limit (withinFarmLimit) before any job is made,
// unless dryRun; refused then tells that it was the limit (its error set).
bool readJobFile(const std::string& path, ZtJobList& jobs, bool dryRun, bool& refused) {
  refused = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int e = errno;
    usageError("submit: cannot read " + path + ": " + strerror(e));
    return false;
  }
  char first = 0;
  while (in.get(first) && std::isspace(static_cast<unsigned char>(first))) {
  }
  if (in && (first == '{' || first == '(')) {
    const size_t most = first == '{' ? kJobJsonMaxBytes : kJobPackageMaxBytes;
    std::string bytes(1, first);
    char buf[65536];
    while (bytes.size() <= most && (in.read(buf, sizeof buf) || in.gcount() > 0))
      bytes.append(buf, static_cast<size_t>(in.gcount()));
    std::string error;
    JobDraftCheck accept;
    if (!dryRun)
      accept = [&refused](const JobDraft& draft) {
        refused = !withinFarmLimit(draft);
        return !refused;
      };
    if (!(first == '{' ? readJobJson(bytes, jobs, error, accept) : readJobPackage(bytes, jobs, error, accept))) {
      if (refused) return false;
      usageError("submit: " + path + ": " + error);
      return false;
    }
    for (int i = 0; i < jobs.length(); ++i) {
      const ZtJob* job = jobs.get(i);
      if (job && job->env().cwd().length() > 0 &&
          !checkDirectory("submit: " + path + ": \"chdir\"", job->env().cwd().str()))
        return false;
    }
    return true;
  }
  const ZtString file(path.c_str());
  ZtJobGraph graph;
  if (graph.recoverXML(file) > 0 && graph.jobs().length() > 0) {
    graph.compile(jobs);
    return jobs.length() > 0;
  }
  if (jobs.recoverXML(file) > 0 && jobs.length() > 0) return true;
  jobs.clear();
  ZtJob* job = new ZtJob;
  jobs.push(job);
  if (ztrecoverjob(file, *job, 0) > 0) return true;
  usageError("submit: " + path + " holds no job, job list or job graph in the record's XML or binary form");
  return false;
}

int printSubmitted(const Options& o, const ZtJobList& submitted) {
  json ids = json::array();
  for (int i = 0; i < submitted.length(); ++i)
    if (submitted.get(i)) ids.push_back(submitted.get(i)->id());
  if (o.json) {
    json doc = {{"id", ids.empty() ? json(nullptr) : ids[0]}};
    if (ids.size() > 1) doc["ids"] = ids;
    std::fprintf(g_out, "%s\n", doc.dump().c_str());
  } else {
    for (const auto& id : ids) std::fprintf(g_out, "%d\n", id.get<int>());
  }
  return 0;
}

// --dry-run: the jobs as they would be sent, one JSON document; nothing is
// sent.  "data" is the job's package text (its command), "after" its
// dependency, "items" the names of its work items.
int printDryRun(ZtJobList& jobs) {
  json all = json::array();
  for (int i = 0; i < jobs.length(); ++i) {
    ZtJob* job = jobs.get(i);
    if (!job) continue;
    json env = json::object();
    ZtEnv& e = job->env();
    for (int k = 0; k < e.keys().length() && k < e.values().length(); ++k)
      if (e.keys().get(k) && e.values().get(k)) env[(*e.keys().get(k)).str()] = (*e.values().get(k)).str();
    json items = json::array();
    int retries = 0, retryDelay = 0;
    const auto limit = [](int seconds) { return seconds > 0 ? json(seconds) : json(nullptr); };
    for (int k = 0; k < job->agenda().length(); ++k) {
      const ZtWork* w = job->agenda().get(k);
      if (!w) continue;
      items.push_back(w->name().str());
      retries = std::max(retries, w->retry());
      retryDelay = std::max(retryDelay, w->retrydelay());
    }
    all.push_back({{"name", job->name().str()},
                   {"type", job->prototype().str()},
                   {"priority", job->priority()},
                   {"label", job->label().str()},
                   {"after", job->dependency().str()},
                   {"data", job->data().str()},
                   {"env", env},
                   {"export_env", (job->flags() & ZT_JOB_FLAG_EXPORT_ENVIRONMENT) != 0},
                   {"chdir", job->env().cwd().str()},
                   {"retries", retries},
                   {"retry_delay", retryDelay},
                   {"time_limit", limit(job->timeout())},
                   {"item_time_limit", limit(job->agenda_timeout())},
                   {"items", items}});
  }
  const json doc = {{"jobs", all}};
  std::fprintf(g_out, "%s\n", doc.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  return 0;
}

int cmdSubmit(const Options& o, const SubmitArgs& a) {
  // Each --after [afterok:|afterany:|afternotok:]ID: the job waits until
  // that job has completed, has ended, has ended failed or killed.
  std::string dependency;
  for (const auto& text : a.after) {
    std::string term;
    if (!dependencyTerm(text, true, term))
      return usageError("submit: --after wants a job id, or afterok:ID, afterany:ID or afternotok:ID: " + text);
    dependency += (dependency.empty() ? "" : " and ") + term;
  }
  if (!a.file.empty()) {
    if (!o.command.empty()) return usageError("submit: a FILE or -- COMMAND..., not both");
    if (!a.retries.empty() || !a.retryDelay.empty() || !a.chdir.empty() || a.exportEnv || !a.timeLimit.empty() ||
        !a.itemTimeLimit.empty())
      return usageError(
          "submit: --retries, --retry-delay, --time-limit, --item-time-limit, --chdir and --export-env go with "
          "-- COMMAND (a job file has the fields \"retries\", \"retry_delay\", \"time_limit\", "
          "\"item_time_limit\", \"chdir\" and \"export_env\")");
    ZtJobList jobs;
    bool refused = false;
    clearError();
    if (!readJobFile(a.file, jobs, a.dryRun, refused)) return refused ? fail("submit " + a.file) : 1;
    for (int i = 0; i < jobs.length(); ++i) {
      ZtJob* job = jobs.get(i);
      if (!job || dependency.empty()) continue;
      const std::string own = job->dependency().str();
      job->dependency(ZtString((own.empty() ? dependency : own + " and " + dependency)));
    }
    if (a.dryRun) return printDryRun(jobs);
    ZtJobList submitted;
    clearError();
    SubmissionTimeout sized(jobs);
    if (!ztsubmit(jobs, submitted) || submitted.length() == 0) return fail("submit " + a.file);
    return printSubmitted(o, submitted);
  }
  if (o.command.empty()) return usageError("submit: no command (zt submit -- COMMAND...) and no FILE");
  JobDraft draft;
  // One word is shell text as it stands ('echo $ZT_FRAME_NUMBER'); several
  // are one command whose words are kept as they are.
  draft.command = o.command.size() == 1 ? o.command.front() : shellJoin(o.command);
  draft.name = a.name.empty() ? o.command.front() : a.name;
  draft.type = a.type;
  if (!a.priority.empty()) {
    // Digits only: "-5" is not "no priority", and a number past the limit
    // is not cut to fit.
    const bool digits = a.priority.size() <= 10 && a.priority.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoll(a.priority) > kJobPriorityMax)
      return usageError("submit: --priority wants a whole number from 0 to " + std::to_string(kJobPriorityMax) +
                        " (smaller runs first): " + a.priority);
    draft.priority = static_cast<int>(std::stoll(a.priority));
  }
  draft.frames = a.frames;
  if (!a.retries.empty() && !wholeNumber(a.retries, draft.retries))
    return usageError("submit: --retries wants a whole number from 0 to " + std::to_string(kJobPriorityMax) + ": " +
                      a.retries);
  if (!a.retryDelay.empty() && !wholeNumber(a.retryDelay, draft.retryDelay))
    return usageError("submit: --retry-delay wants whole seconds from 0 to " + std::to_string(kJobPriorityMax) +
                      ": " + a.retryDelay);
  if (!a.timeLimit.empty() && !wholeNumber(a.timeLimit, draft.timeLimit))
    return usageError("submit: --time-limit wants whole seconds from 0 (0: none) to " +
                      std::to_string(kJobPriorityMax) + ": " + a.timeLimit);
  if (!a.itemTimeLimit.empty() && !wholeNumber(a.itemTimeLimit, draft.itemTimeLimit))
    return usageError("submit: --item-time-limit wants whole seconds from 0 (0: none) to " +
                      std::to_string(kJobPriorityMax) + ": " + a.itemTimeLimit);
  if (!a.chdir.empty()) {
    if (a.chdir[0] != '/') return usageError("submit: --chdir wants an absolute directory: " + a.chdir);
    if (!checkDirectory("submit: --chdir", a.chdir)) return 1;
    draft.chdir = a.chdir;
  }
  draft.exportEnv = a.exportEnv;
  for (const auto& kv : a.env) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) return usageError("submit: --env wants NAME=VALUE: " + kv);
    draft.env.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  if (!dependency.empty()) draft.after.push_back(dependency);
  if (!a.dryRun && !withinFarmLimit(draft)) return fail("submit");
  ZtJobList jobs;
  ZtJob* job = new ZtJob;
  jobs.push(job);
  std::string error;
  if (!jobFromDraft(draft, *job, error)) return usageError("submit: --" + error);
  if (a.dryRun) return printDryRun(jobs);
  ZtJobList submitted;
  clearError();
  SubmissionTimeout sized(jobs);
  if (!ztsubmit(jobs, submitted) || submitted.length() == 0 || !submitted.get(0)) return fail("submit");
  return printSubmitted(o, submitted);
}

}  // namespace

void registerSubmit(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  auto a = std::make_shared<SubmitArgs>();
  auto* submit = app.add_subcommand("submit", "submit a command, or the jobs of a file, as a job\n  example: zt submit --name hello --frames 1-10 -- 'echo frame $ZT_FRAME_NUMBER'\n           zt submit --retries 2 --retry-delay 30 --chdir /data/shot --export-env -- render.sh\n           zt submit --after 12 render.xml\n           zt submit render.job    # (=(frames=1-10)(command=render.sh $ZT_FRAME_NUMBER))");
  submit->add_option("--name", a->name, "job name (default: the command)");
  submit->add_option("--frames", a->frames, "frames, e.g. 1-100 or 1-100x5 (ranges run upward): one work item each");
  submit->add_option("--type", a->type, "job type")->capture_default_str();
  submit->add_option("--priority", a->priority,
                     "0 or more; ztfarm runs the smallest number first (some other schedulers run the "
                     "largest first), a job without one after every job with one");
  submit->add_flag("--dry-run", a->dryRun, "print the job(s) as JSON as they would be sent; send nothing");
  // One value each time they are given, so that FILE may follow them.
  submit->add_option("--env", a->env, "NAME=VALUE in the job's environment (repeatable)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  submit->add_option("--retries", a->retries, "run a failed work item again up to N times (default 0)");
  submit->add_option("--retry-delay", a->retryDelay, "seconds to wait before each of those retries (default 0)");
  submit->add_option("--time-limit", a->timeLimit,
                     "seconds the job may run from its start (its first job process's: that process's own "
                     "start and the time between items count); past them its work is ended and it fails "
                     "(default: none)");
  submit->add_option("--item-time-limit", a->itemTimeLimit,
                     "seconds each work item may run; past them it is ended and fails (and is retried "
                     "while it has --retries) (default: none)");
  submit->add_option("--chdir", a->chdir, "absolute directory the command runs in (default: the folder zt runs in)");
  submit->add_flag("--export-env", a->exportEnv,
                   "the job's environment is all of zt's own (--env values over it); without it only --env");
  submit->add_option("--after", a->after,
                     "start only once this job has completed (ID or afterok:ID), has ended in any way "
                     "(afterany:ID), or has failed or was killed (afternotok:ID); repeatable, all must hold")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  submit->add_option("FILE", a->file,
                     "instead of -- COMMAND: a job file, told by its first byte: \"{\" JSON, \"(\" "
                     "the package text form; else a job, job list or job graph in the record's XML "
                     "form, or a job in its binary form");
  out.push_back({submit, [&o, a] { return cmdSubmit(o, *a); }});
}

}  // namespace zt_cli
