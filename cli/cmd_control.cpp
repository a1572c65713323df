// zt's control subcommands: one for each verb of the command rows of
// common/messaging/ZtMessageTags.h (kill, hold, release, priority, pause,
// resume, retry, resubmit, remove, top, bottom), each sending its rows'
// command for the jobs or work items named.  A new row with a verb is a new
// subcommand here, with its help from the row.
#include "Cli.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtMessageTags.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"

namespace zt_cli {

namespace cmd_control {

// A verb and its rows: the one that names jobs and the one that names work
// items (either may be missing).
struct Verb {
  std::string name;
  const ZtCommandRow* jobs = nullptr;
  const ZtCommandRow* work = nullptr;
};

// The verbs of the rows, in row order.
std::vector<Verb> verbs() {
  std::vector<Verb> out;
  for (const ZtCommandRow& r : kZtCommands) {
    if (!r.verb || r.targets == ZtCommandTargets::Callbacks) continue;
    auto v = std::find_if(out.begin(), out.end(), [&](const Verb& x) { return x.name == r.verb; });
    if (v == out.end()) v = out.insert(out.end(), Verb{r.verb});
    (r.targets == ZtCommandTargets::Jobs ? v->jobs : v->work) = &r;
  }
  return out;
}

struct Args {
  std::vector<std::string> ids;
  std::string priority;  // the new priority of a modify row
  std::string name;      // --name GLOB
  std::string user;      // --user USER
};

// A whole number from 0 to 2147483647.
bool priorityValue(const std::string& text, int& out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return false;
  errno = 0;
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || n > 2147483647LL) return false;
  out = static_cast<int>(n);
  return true;
}

// The jobs that `zt jobs --user USER --name GLOB` lists: the user's (the
// caller's own without --user) whose names match the glob.  False after
// the error line.
bool selectJobs(const std::string& verb, const Args& a, std::vector<int>& out) {
  ZtQuery query;
  const std::string user = a.user.empty() ? ztcurrentuser().str() : a.user;
  query.filters().push(ztfilterparam(ZtString("user"), ZtString(user)));
  ZtJobList found;
  clearError();
  if (!ztjobinfo(query, found)) {
    fail(verb);
    return false;
  }
  const size_t before = out.size();
  for (int i = 0; i < found.length(); ++i) {
    const ZtJob* job = found.get(i);
    if (!job || (!a.name.empty() && fnmatch(a.name.c_str(), job->name().value(), 0) != 0)) continue;
    if (std::find(out.begin(), out.end(), job->id()) == out.end()) out.push_back(job->id());
  }
  if (out.size() > before) return true;
  std::string what = "no job of user " + user;
  if (!a.name.empty()) what += " has a name that matches " + a.name;
  usageError(verb + ": " + what);
  return false;
}

// Sends the job row's command for the ids; done gets the ids of the
// result (acted on, or the new jobs).
bool sendJobs(const ZtCommandRow& row, const std::vector<int>& ids, int priority, std::vector<int>& done) {
  ZtJobIdList got;
  clearError();
  unsigned char ok = 0;
  if (row.call == ZtCommandCall::Modify) {
    ok = ztsetpriority(ids, priority, got);
  } else {
    ZtCommand cmd;
    for (int id : ids) cmd.jobids().push(std::make_unique<ZtJobId>(id));
    ok = ztcommand(row.tag, cmd, got);
  }
  for (int i = 0; i < got.length(); ++i)
    if (got.get(i)) done.push_back(got.get(i)->id());
  return ok != 0;
}

int run(const Options& o, const Verb& v, const Args& a) {
  const std::string& verb = v.name;
  int priority = 0;
  if (v.jobs && v.jobs->call == ZtCommandCall::Modify && !priorityValue(a.priority, priority))
    return usageError(verb + ": PRIORITY wants a whole number from 0 to 2147483647 (smaller runs first): " +
                      a.priority);
  const bool select = !a.name.empty() || !a.user.empty();
  if (a.ids.empty() && !select) return usageError(verb + ": no job id, --name or --user");
  std::vector<int> jobs;
  ZtCommand work;  // the work items named
  for (const auto& text : a.ids) {
    int job = 0;
    std::vector<std::string> items;
    if (v.work && text.find(':') != std::string::npos) {
      if (!workIds(text, job, items)) return usageError(verb + ": not ID:ITEM[,ITEM...]: " + text);
      for (const auto& item : items) work.workids().push(std::make_unique<ZtWorkId>(job, ZtString(item)));
      continue;
    }
    ZtJobId id;
    if (!v.jobs || !jobId(text, id) || text.find(':') != std::string::npos)
      return usageError(verb + ": not a job id: " + text);
    if (std::find(jobs.begin(), jobs.end(), id.id()) == jobs.end()) jobs.push_back(id.id());
  }
  const std::vector<int> named = jobs;  // by their ids, before the pick
  if (select && !selectJobs(verb, a, jobs)) return 1;

  json list = json::array();
  json from = json::array();  // the jobs that new ones were made from
  json items = json::array();
  bool missing = false;
  std::vector<std::string> left;  // "job N is STATUS": the jobs there that were not acted on
  std::vector<std::string> leftNamed;  // the same of those named by their ids
  if (!jobs.empty()) {
    const ZtCommandRow& row = *v.jobs;
    std::vector<int> asked, acted;
    if (row.answer == ZtCommandAnswer::NewJobs) {
      // One job at a time, so that each new job is known by its origin.
      for (int id : jobs) {
        std::vector<int> made;
        if (!sendJobs(row, {id}, priority, made)) return fail(verb);
        if (made.empty()) {
          asked.push_back(id);
          continue;
        }
        acted.push_back(id);
        for (int m : made) {
          list.push_back(m);
          from.push_back(id);
        }
      }
    } else {
      asked = jobs;
      if (!sendJobs(row, jobs, priority, acted)) return fail(verb);
      for (int id : acted) list.push_back(id);
    }
    // A job the farm did not act on: one that is not there is an error, one
    // whose state the request does not apply to is not.
    for (int id : asked) {
      if (std::find(acted.begin(), acted.end(), id) != acted.end()) continue;
      ZtJob job;
      if (!getJob(verb, id, job)) {
        missing = true;
        continue;
      }
      left.push_back("job " + std::to_string(id) + " is " + job.status().value().str());
      if (std::find(named.begin(), named.end(), id) != named.end()) leftNamed.push_back(left.back());
    }
  }
  if (work.workids().length() > 0) {
    ZtWorkIdList done;
    clearError();
    if (!ztcommandwork(v.work->tag, work, done)) return fail(verb);
    for (int i = 0; i < done.length(); ++i)
      if (const ZtWorkId* w = done.get(i)) items.push_back({{"id", w->id()}, {"item", w->name().str()}});
    // Items the farm did not act on: those of a job that is not there, or
    // that the job does not have, are errors (a slip would look like
    // success); those whose state the request does not apply to are not.
    for (int i = 0; i < work.workids().length(); ++i) {
      const ZtWorkId* w = work.workids().get(i);
      const json asked = {{"id", w->id()}, {"item", w->name().str()}};
      if (std::find(items.begin(), items.end(), asked) != items.end()) continue;
      ZtJob job;
      if (!getJob(verb, w->id(), job)) {
        missing = true;
        continue;
      }
      bool known = false;
      for (int k = 0; k < job.agenda().length() && !known; ++k)
        known = job.agenda().get(k) && job.agenda().get(k)->name() == w->name();
      if (!known) {
        usageError(verb + ": job " + std::to_string(w->id()) + " has no item " + w->name().str());
        missing = true;
      }
    }
  }
  // Jobs picked by --name or --user of which none was acted on (all ended,
  // say): an error, as a pick that matches none is; a job named by its id
  // alone is left as it is.
  if (select && list.empty() && items.empty() && !left.empty()) {
    std::string what = verb + " applies to none of the jobs" + (a.ids.empty() ? "" : " named or") + " of user " +
                       (a.user.empty() ? ztcurrentuser().str() : a.user);
    if (!a.name.empty()) what += " whose names match " + a.name;
    constexpr size_t kNamed = 10;  // jobs told by their status; the others counted
    what += " (";
    for (size_t i = 0; i < left.size() && i < kNamed; ++i) what += (i ? ", " : "") + left[i];
    if (left.size() > kNamed) what += ", and " + std::to_string(left.size() - kNamed) + " more";
    usageError(verb + ": " + what + ")");
    return 1;
  }
  // A job named by its id that was left as it is (it ended, say): said,
  // each with its status, and the exit status is 1, so that a script can
  // tell that nothing was done to it.
  for (const std::string& job : leftNamed) {
    usageError(verb + ": " + job + ": " + verb + " does not apply to it");
    missing = true;
  }
  const bool made = v.jobs && v.jobs->answer == ZtCommandAnswer::NewJobs;
  if (o.json) {
    json doc = {{verb, list}};
    if (made) doc["from"] = from;
    if (work.workids().length() > 0) doc["items"] = items;
    std::fprintf(g_out, "%s\n", doc.dump().c_str());
  } else {
    for (size_t i = 0; i < list.size(); ++i) {
      if (made)
        std::fprintf(g_out, "%s %d as %d\n", verb.c_str(), from[i].get<int>(), list[i].get<int>());
      else
        std::fprintf(g_out, "%s %d\n", verb.c_str(), list[i].get<int>());
    }
    for (const auto& w : items)
      std::fprintf(g_out, "%s %d:%s\n", verb.c_str(), w["id"].get<int>(), w["item"].get<std::string>().c_str());
  }
  return missing ? 1 : 0;
}

// The subcommand's help: the rows' phrases, how ids are written, an example.
std::string help(const Verb& v) {
  std::string text;
  if (v.jobs) text = v.jobs->help;
  if (v.work) text += std::string(text.empty() ? "" : "; with ID:ITEM[,ITEM...], ") + v.work->help;
  const bool modify = v.jobs && v.jobs->call == ZtCommandCall::Modify;
  if (v.jobs && v.jobs->answer == ZtCommandAnswer::NewJobs) text += " (prints each new job's id)";
  text += "\n  example: zt " + v.name + (modify ? " 10" : "") + " 12";
  if (v.work) text += "; zt " + v.name + " 12:3,5";
  if (v.jobs) text += "; zt " + v.name + (modify ? " 10" : "") + " --name 'shot42*'";
  return text;
}

}  // namespace cmd_control

void registerControl(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  using namespace cmd_control;
  for (const Verb& v : verbs()) {
    auto a = std::make_shared<Args>();
    auto* s = app.add_subcommand(v.name, help(v));
    if (v.jobs && v.jobs->call == ZtCommandCall::Modify)
      s->add_option("PRIORITY", a->priority, "the new priority: 0 runs first, 2147483647 last")->required();
    s->add_option("ID", a->ids, v.work ? (v.jobs ? "job ids, or ID:ITEM[,ITEM...]" : "ID:ITEM[,ITEM...]") : "job ids");
    if (v.jobs) {
      s->add_option("--name", a->name, "and the jobs whose names match this glob (your own unless --user)");
      s->add_option("--user", a->user, "and the jobs of this user (with --name: those that match)");
    }
    out.push_back({s, [&o, v, a] { return run(o, v, *a); }});
  }
}

}  // namespace zt_cli
