// zt: the farm from a shell.  Every subcommand is one or a few calls of the
// library's public API; the supervisor is found as the library finds it
// (ZT_SUPERVISOR, the client configuration, discovery) unless --supervisor
// names it.
//
// Exit status: 0 success; 1 an error (a failed request, a bad argument);
// 2 from `zt wait` when a job ended other than complete.
#include <fnmatch.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/config/ZtPackage.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtEnv.h"
#include "utils/text/ZtRange.h"

namespace {

using nlohmann::json;

// What zt prints.  The library writes its own diagnostics to standard
// output; those go to standard error instead, so that standard output holds
// only zt's answer (a JSON document stays one document).
FILE* g_out = stdout;

void separateOutput() {
  std::fflush(stdout);
  const int fd = dup(1);
  if (fd < 0) return;
  FILE* f = fdopen(fd, "w");
  if (!f) return;
  dup2(2, 1);
  g_out = f;
}

std::string str(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }

// One line on standard error: what failed, then the library's error.
int fail(const std::string& what) {
  const ZtError& e = zterror();
  if (e.integervalue() < 0)
    std::fprintf(stderr, "zt: %s: no reply from the supervisor\n", what.c_str());
  else
    std::fprintf(stderr, "zt: %s: %s (error %d)\n", what.c_str(), e.value().value(), e.integervalue());
  return 1;
}

int usageError(const std::string& what) {
  std::fprintf(stderr, "zt: %s\n", what.c_str());
  return 1;
}

// Clears the last error so that a failure without a reply is told apart.
void clearError() { zterror() = ZtError(); }

bool colour() { return isatty(fileno(g_out)) && std::getenv("NO_COLOR") == nullptr; }

// A job id text as the library reads it; false when it is none.
bool jobId(const std::string& text, ZtJobId& out) {
  if (text.empty() || text.find_first_not_of("0123456789.:") != std::string::npos) return false;
  out = ZtJobId(ZtString(text.c_str()));
  return out.id() > 0;
}

struct Tally {
  int total = 0;
  int done = 0;
};

Tally tally(const ZtJob& job) {
  Tally t;
  t.total = job.agenda().length();
  for (int i = 0; i < t.total; ++i)
    if (job.agenda().get(i)->status().done()) ++t.done;
  return t;
}

json jobJson(const ZtJob& job, bool items) {
  const Tally t = tally(job);
  json j = {{"id", job.id()},           {"name", str(job.name())},
            {"user", str(job.user())},  {"status", str(job.status().value())},
            {"priority", job.priority()}, {"items_total", t.total},
            {"items_done", t.done}};
  if (items) {
    json list = json::array();
    for (int i = 0; i < job.agenda().length(); ++i) {
      const ZtWork* w = job.agenda().get(i);
      list.push_back({{"name", str(w->name())}, {"status", str(w->status().value())}});
    }
    j["items"] = list;
  }
  return j;
}

// The job of that id, or false (an error or no such job).
bool findJob(int id, ZtJob& out) {
  ZtQuery query;
  query.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
  ZtJobList found;
  clearError();
  if (!ztjobinfo(query, found)) return false;
  if (found.length() != 1 || !found.get(0)) {
    zterror() = ZtError();
    return false;
  }
  out = *found.get(0);
  return true;
}

struct Options {
  std::string supervisor;
  bool json = false;
};

int cmdPing(const Options& o) {
  ZtString out;
  clearError();
  if (!ztping(out)) return fail("ping");
  if (o.json)
    std::fprintf(g_out, "%s\n", json({{"supervisor", str(ztgetsupervisor())}, {"alive", true}}).dump().c_str());
  else
    std::fprintf(g_out, "supervisor is alive\n");
  return 0;
}

int cmdTime(const Options& o) {
  const int t = ztcurrenttime();
  ZtTime when;
  when.value(t);
  if (o.json)
    std::fprintf(g_out, "%s\n", json({{"time", when.unixvalue()}, {"text", str(when.ascii())}}).dump().c_str());
  else
    std::fprintf(g_out, "%s\n", when.ascii().value());
  return 0;
}

struct SubmitArgs {
  std::string name;
  std::string frames;
  std::string type = "cmdline";
  int priority = -1;
  std::vector<std::string> env;
  std::vector<std::string> command;
};

std::string shellJoin(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    if (!w.empty() && w.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./=:,+%@") ==
                          std::string::npos) {
      out += w;
      continue;
    }
    out += '\'';
    for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    out += '\'';
  }
  return out;
}

int cmdSubmit(const Options& o, const SubmitArgs& a) {
  if (a.command.empty()) return usageError("submit: no command (zt submit -- COMMAND...)");
  ZtJob* job = new ZtJob;
  ZtJobList jobs;
  jobs.push(job);
  job->name(ZtString((a.name.empty() ? a.command.front() : a.name).c_str()));
  job->prototype(ZtString(a.type.c_str()));
  if (a.priority >= 0) job->priority(a.priority);
  ZtPackage package;
  // One word is shell text as it stands ('echo $ZT_FRAME_NUMBER'); several
  // are one command whose words are kept as they are.
  const std::string text = a.command.size() == 1 ? a.command.front() : shellJoin(a.command);
  package.set(ZtString("cmdline"), ZtString(text.c_str()));
  job->package(package);
  for (const auto& kv : a.env) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) return usageError("submit: --env wants NAME=VALUE: " + kv);
    job->env().set(ZtString(kv.substr(0, eq).c_str()), ZtString(kv.substr(eq + 1).c_str()));
  }
  if (!a.frames.empty()) {
    ZtRange range(ZtString(a.frames.c_str()));
    if (range.length() == 0) return usageError("submit: --frames names no frame: " + a.frames);
    for (int i = 0; i < range.length(); ++i) {
      ZtWork* w = new ZtWork;
      w->name(ZtString(range.get(i)));
      job->agenda().push(w);
    }
  }
  ZtJobList submitted;
  clearError();
  if (!ztsubmit(jobs, submitted) || submitted.length() == 0 || !submitted.get(0)) return fail("submit");
  const int id = submitted.get(0)->id();
  if (o.json)
    std::fprintf(g_out, "%s\n", json({{"id", id}}).dump().c_str());
  else
    std::fprintf(g_out, "%d\n", id);
  return 0;
}

struct JobsArgs {
  std::string user;
  std::string status;
  std::string name;
  bool all = false;
};

void printTable(const std::vector<json>& rows) {
  std::fprintf(g_out, "%-6s %-10s %-10s %-9s %s\n", "ID", "STATUS", "USER", "ITEMS", "NAME");
  const bool c = colour();
  for (const auto& j : rows) {
    const std::string status = j["status"];
    const char* on = "";
    if (c) on = status == "complete" ? "\033[32m" : status == "failed" || status == "killed" ? "\033[31m" : "";
    const std::string items =
        std::to_string(j["items_done"].get<int>()) + "/" + std::to_string(j["items_total"].get<int>());
    std::fprintf(g_out, "%-6d %s%-10s%s %-10s %-9s %s\n", j["id"].get<int>(), on, status.c_str(),
                *on ? "\033[0m" : "", j["user"].get<std::string>().c_str(), items.c_str(),
                j["name"].get<std::string>().c_str());
  }
}

int cmdJobs(const Options& o, const JobsArgs& a) {
  ZtQuery query;
  const std::string user = a.all ? std::string() : a.user.empty() ? str(ztcurrentuser()) : a.user;
  if (!user.empty()) query.filters().push(ztfilterparam(ZtString("user"), ZtString(user.c_str())));
  if (!a.status.empty())
    query.filters().push(ztfilterparam(ZtString("status"), ZtString(a.status.c_str())));
  ZtJobList found;
  clearError();
  if (!ztjobinfo(query, found)) return fail("jobs");
  std::vector<json> rows;
  for (int i = 0; i < found.length(); ++i) {
    const ZtJob* job = found.get(i);
    if (!job) continue;
    if (!a.name.empty() && fnmatch(a.name.c_str(), job->name().value(), 0) != 0) continue;
    rows.push_back(jobJson(*job, false));
  }
  if (o.json)
    std::fprintf(g_out, "%s\n", json(rows).dump(2).c_str());
  else
    printTable(rows);
  return 0;
}

int cmdJob(const Options& o, const std::vector<std::string>& ids) {
  json all = json::array();
  for (const auto& text : ids) {
    ZtJobId id;
    if (!jobId(text, id)) return usageError("job: not a job id: " + text);
    ZtJob job;
    if (!findJob(id.id(), job)) return fail("job " + std::to_string(id.id()));
    all.push_back(jobJson(job, true));
  }
  if (o.json) {
    std::fprintf(g_out, "%s\n", all.dump(2).c_str());
    return 0;
  }
  for (const auto& j : all) {
    std::fprintf(g_out, "job %d: %s\n  status: %s\n  user: %s\n  priority: %d\n  items: %d of %d done\n",
                j["id"].get<int>(), j["name"].get<std::string>().c_str(),
                j["status"].get<std::string>().c_str(), j["user"].get<std::string>().c_str(),
                j["priority"].get<int>(), j["items_done"].get<int>(), j["items_total"].get<int>());
    for (const auto& w : j["items"])
      std::fprintf(g_out, "    %s %s\n", w["name"].get<std::string>().c_str(),
                  w["status"].get<std::string>().c_str());
  }
  return 0;
}

int cmdControl(const Options& o, const std::string& verb, const std::vector<std::string>& ids) {
  ZtCommand cmd;
  for (const auto& text : ids) {
    ZtJobId id;
    if (!jobId(text, id)) return usageError(verb + ": not a job id: " + text);
    cmd.jobids().push(new ZtJobId(id.id()));
  }
  ZtJobIdList done;
  clearError();
  unsigned char ok = 0;
  if (verb == "kill") ok = ztkill(cmd, done);
  else if (verb == "pause") ok = ztsuspend(cmd, done);
  else if (verb == "resume") ok = ztresume(cmd, done);
  else if (verb == "retry") ok = ztretry(cmd, done);
  else if (verb == "remove") ok = ztremove(cmd, done);
  if (!ok) return fail(verb);
  json list = json::array();
  for (int i = 0; i < done.length(); ++i)
    if (done.get(i)) list.push_back(done.get(i)->id());
  if (o.json) {
    std::fprintf(g_out, "%s\n", json({{verb, list}}).dump().c_str());
  } else {
    for (const auto& id : list) std::fprintf(g_out, "%s %d\n", verb.c_str(), id.get<int>());
  }
  return 0;
}

int cmdLog(const std::string& text, bool err) {
  ZtJobId id;
  if (!jobId(text, id)) return usageError("log: not a job id: " + text);
  ZtCommand cmd;
  cmd.jobids().push(new ZtJobId(id));
  ZtLogList logs;
  clearError();
  if (!(err ? ztstderr(cmd, logs) : ztstdout(cmd, logs))) return fail("log " + text);
  for (int i = 0; i < logs.length(); ++i) {
    const ZtLog* l = logs.get(i);
    if (l) std::fwrite(l->data().value(), 1, static_cast<size_t>(l->data().length()), g_out);
  }
  return 0;
}

// Waits for every job to end.  On a terminal one line per job is redrawn
// in place; otherwise one line per job as it ends.
int cmdWait(const Options& o, const std::vector<std::string>& texts, double every, int timeout) {
  std::vector<int> ids;
  for (const auto& text : texts) {
    ZtJobId id;
    if (!jobId(text, id)) return usageError("wait: not a job id: " + text);
    ids.push_back(id.id());
  }
  const bool tty = isatty(fileno(g_out)) != 0 && !o.json;
  const bool c = colour();
  const auto start = std::chrono::steady_clock::now();
  std::vector<bool> ended(ids.size(), false);
  std::vector<std::string> status(ids.size());
  bool drawn = false;
  bool allComplete = true;
  json result = json::array();
  for (;;) {
    size_t left = 0;
    std::vector<Tally> tallies(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      ZtJob job;
      if (!findJob(ids[i], job)) return fail("wait " + std::to_string(ids[i]));
      tallies[i] = tally(job);
      status[i] = str(job.status().value());
      if (ended[i]) continue;
      if (!job.status().done()) {
        ++left;
        continue;
      }
      ended[i] = true;
      if (!job.status().complete()) allComplete = false;
      result.push_back({{"id", ids[i]}, {"status", status[i]}});
      if (!tty && !o.json) {
        std::fprintf(g_out, "job %d: %s\n", ids[i], status[i].c_str());
        std::fflush(g_out);
      }
    }
    const long secs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    if (tty) {
      if (drawn) std::fprintf(g_out, "\033[%zuA", ids.size());
      for (size_t i = 0; i < ids.size(); ++i) {
        const int width = 30;
        const int filled = tallies[i].total ? tallies[i].done * width / tallies[i].total : 0;
        const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                                std::string(static_cast<size_t>(width - filled), '-');
        const char* on = !c ? "" : !ended[i] ? "\033[33m" : status[i] == "complete" ? "\033[32m" : "\033[31m";
        std::fprintf(g_out, "\r\033[Kjob %d [%s] %d/%d %ld:%02ld %s%s%s\n", ids[i], bar.c_str(), tallies[i].done,
                    tallies[i].total, secs / 60, secs % 60, on, status[i].c_str(), *on ? "\033[0m" : "");
      }
      std::fflush(g_out);
      drawn = true;
    }
    if (left == 0) break;
    if (timeout > 0 && secs >= timeout) {
      std::fprintf(stderr, "zt: wait: jobs still running after %d s\n", timeout);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(every * 1000)));
  }
  if (o.json) std::fprintf(g_out, "%s\n", result.dump(2).c_str());
  return allComplete ? 0 : 2;
}

int cmdVar(const Options& o, const std::string& op, const std::string& name, const std::string& value,
           int job) {
  const int cls = job > 0 ? 1 : 2;
  ZtVariableId vid(job > 0 ? job : 0, ZtString(name.c_str()));
  vid.cls(cls);
  clearError();
  if (op == "get") {
    ZtVariable got;
    if (!ztgetvariable(vid, got)) return fail("var get " + name);
    if (o.json)
      std::fprintf(g_out, "%s\n", json({{"name", name}, {"value", str(got.value())}}).dump().c_str());
    else
      std::fprintf(g_out, "%s\n", got.value().value());
    return 0;
  }
  if (op == "set") {
    ZtVariable v(job > 0 ? job : 0);
    v.cls(cls);
    v.name(ZtString(name.c_str()));
    v.value(ZtString(value.c_str()));
    if (!ztsetvariable(v)) return fail("var set " + name);
    return 0;
  }
  if (!ztdeletevariable(vid)) return fail("var del " + name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zt: the farm from a shell.\n\nExit status: 0 success, 1 error, "
               "2 (zt wait) a job ended other than complete."};
  app.require_subcommand(1);
  Options o;
  app.add_option("--supervisor", o.supervisor, "supervisor HOST[:PORT] (default: as the library finds it)");
  app.add_flag("--json", o.json, "one JSON document on standard output");

  auto* ping = app.add_subcommand("ping", "is the supervisor there\n  example: zt ping");
  auto* time = app.add_subcommand("time", "the supervisor's clock\n  example: zt time");

  SubmitArgs sa;
  auto* submit = app.add_subcommand("submit", "submit a command as a job\n  example: zt submit --name hello --frames 1-10 -- 'echo frame $ZT_FRAME_NUMBER'");
  submit->add_option("--name", sa.name, "job name (default: the command)");
  submit->add_option("--frames", sa.frames, "frames, e.g. 1-100 or 1-100x5: one work item each");
  submit->add_option("--type", sa.type, "job type")->capture_default_str();
  submit->add_option("--priority", sa.priority, "priority");
  submit->add_option("--env", sa.env, "NAME=VALUE in the job's environment (repeatable)");

  JobsArgs ja;
  auto* jobs = app.add_subcommand("jobs", "list jobs (your own unless --user or --all)\n  example: zt jobs --status active --name 'render*'");
  jobs->add_option("--user", ja.user, "jobs of this user");
  jobs->add_option("--status", ja.status, "a status name, active or done");
  jobs->add_option("--name", ja.name, "job names matching this glob");
  jobs->add_flag("--all", ja.all, "jobs of every user");

  std::vector<std::string> ids;
  auto* job = app.add_subcommand("job", "details of jobs\n  example: zt job 12 13");
  job->add_option("ID", ids, "job ids")->required();

  std::vector<CLI::App*> controls;
  for (const char* verb : {"kill", "pause", "resume", "retry", "remove"}) {
    auto* s = app.add_subcommand(verb, std::string(verb) + " jobs\n  example: zt " + verb + " 12");
    s->add_option("ID", ids, "job ids")->required();
    controls.push_back(s);
  }

  std::string logId;
  bool stderrLog = false;
  auto* log = app.add_subcommand("log", "a job's standard output (or error)\n  example: zt log 12 --stderr");
  log->add_option("ID", logId, "job id (ID.SUBID for one process)")->required();
  log->add_flag("--stderr", stderrLog, "standard error instead");

  double every = 1;
  int timeout = 0;
  auto* wait = app.add_subcommand("wait", "wait until jobs end; exit 0 when all completed, 2 otherwise\n  example: zt wait 12 && echo done");
  wait->add_option("ID", ids, "job ids")->required();
  wait->add_option("--every", every, "seconds between looks")->capture_default_str()->check(CLI::Range(0.05, 3600.0));
  wait->add_option("--timeout", timeout, "give up after this many seconds (exit 1; 0: never)");

  std::string varOp, varName, varValue;
  int varJob = 0;
  auto* var = app.add_subcommand("var", "farm variables (global, or of a job with --job)\n  example: zt var set colour red; zt var get colour; zt var del colour");
  var->add_option("OP", varOp, "get, set or del")->required()->check(CLI::IsMember({"get", "set", "del"}));
  var->add_option("NAME", varName, "variable name")->required();
  var->add_option("VALUE", varValue, "value (set)");
  var->add_option("--job", varJob, "a job's variable");

  // Everything after "--" is the command of `zt submit`, options included.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--") continue;
    sa.command.assign(argv + i + 1, argv + argc);
    argc = i;
    break;
  }
  CLI11_PARSE(app, argc, argv);
  separateOutput();

  if (!o.supervisor.empty()) ztsetsupervisor(ZtString(o.supervisor.c_str()));
  if (*ping) return cmdPing(o);
  if (*time) return cmdTime(o);
  if (*submit) return cmdSubmit(o, sa);
  if (*jobs) return cmdJobs(o, ja);
  if (*job) return cmdJob(o, ids);
  for (auto* s : controls)
    if (*s) return cmdControl(o, s->get_name(), ids);
  if (*log) return cmdLog(logId, stderrLog);
  if (*wait) return cmdWait(o, ids, every, timeout);
  if (*var) {
    if (varOp == "set" && var->count("VALUE") == 0) return usageError("var set: no VALUE");
    return cmdVar(o, varOp, varName, varValue, varJob);
  }
  return 1;
}
