// zt: the farm from a shell.  Every subcommand is one or a few calls of the
// library's public API; the supervisor is found as the library finds it
// (ZT_SUPERVISOR, the client configuration, discovery) unless --supervisor
// names it.
//
// Exit status: 0 success; 1 an error (a failed request, a bad argument);
// 2 from `zt wait` when a job ended other than complete.
#include <errno.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "JobFile.h"
#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobGraph.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtDataTable.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtEnv.h"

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

// One line on standard error: what failed, then the library's error.  Some
// calls fail without setting one: when the supervisor was not reached, and
// when it refused the request (the refusal carries no error for them).
int fail(const std::string& what) {
  const ZtError& e = zterror();
  if (e.integervalue() < 0)
    std::fprintf(stderr, "zt: %s: the supervisor was not reached, or refused without a reason\n",
                 what.c_str());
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

enum class Found { Yes, NoSuchJob, Failed };

// The job of that id.
Found findJob(int id, ZtJob& out) {
  ZtQuery query;
  query.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
  ZtJobList found;
  clearError();
  if (!ztjobinfo(query, found)) return Found::Failed;
  if (found.length() != 1 || !found.get(0)) return Found::NoSuchJob;
  out = *found.get(0);
  return Found::Yes;
}

// findJob for a subcommand: false after the error line.
bool getJob(const std::string& what, int id, ZtJob& out) {
  switch (findJob(id, out)) {
    case Found::Yes:
      return true;
    case Found::NoSuchJob:
      usageError(what + ": no job " + std::to_string(id));
      return false;
    case Found::Failed:
      break;
  }
  fail(what);
  return false;
}

// --- tables for people

// Columns of the terminal that standard output is; 0 when it is none (no
// line is cut then).
int terminalWidth() {
  const int fd = fileno(g_out);
  if (!isatty(fd)) return 0;
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  const char* columns = std::getenv("COLUMNS");
  const int n = columns ? std::atoi(columns) : 0;
  return n > 0 ? n : 80;
}

// Characters on the screen: UTF-8 continuation bytes take no column.
size_t columns(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first n columns of s; "..." in the last three when it is cut.
std::string cut(const std::string& s, size_t n) {
  if (columns(s) <= n) return s;
  const size_t keep = n > 3 ? n - 3 : 0;
  std::string out;
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80 && seen++ == keep) break;
    out += s[i];
  }
  return out + std::string(n > 3 ? 3 : n, '.');
}

const char* statusColour(const std::string& status) {
  if (!colour()) return "";
  if (status == "complete") return "\033[32m";
  if (status == "failed" || status == "killed") return "\033[31m";
  if (status == "running") return "\033[33m";
  return "";
}

// Columns as wide as their widest cell, two blanks apart.  On a terminal
// narrower than that, the last column is cut first, then the widest ones,
// down to a few characters each.  statusColumn (or -1) is coloured.
void printTable(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows,
                int statusColumn = -1) {
  const size_t n = head.size();
  std::vector<size_t> width(n, 0);
  for (size_t c = 0; c < n; ++c) width[c] = columns(head[c]);
  for (const auto& r : rows)
    for (size_t c = 0; c < n && c < r.size(); ++c) width[c] = std::max(width[c], columns(r[c]));
  const int screen = terminalWidth();
  if (screen > 0 && n > 0) {
    const size_t limit = static_cast<size_t>(screen);
    auto total = [&] {
      size_t t = 2 * (n - 1);
      for (size_t w : width) t += w;
      return t;
    };
    constexpr size_t kNarrowest = 6;
    if (total() > limit) width[n - 1] = std::max(kNarrowest, width[n - 1] - std::min(width[n - 1], total() - limit));
    for (int guard = 0; total() > limit && guard < 1000; ++guard) {
      size_t widest = 0;
      for (size_t c = 1; c < n; ++c)
        if (width[c] > width[widest]) widest = c;
      if (width[widest] <= kNarrowest) break;
      --width[widest];
    }
  }
  auto line = [&](const std::vector<std::string>& cells, bool isHead) {
    std::string out;
    for (size_t c = 0; c < n; ++c) {
      const std::string cell = cut(c < cells.size() ? cells[c] : std::string(), width[c]);
      const char* on = !isHead && static_cast<int>(c) == statusColumn ? statusColour(cell) : "";
      out += on;
      out += cell;
      if (*on) out += "\033[0m";
      if (c + 1 < n) out += std::string(width[c] - columns(cell) + 2, ' ');
    }
    std::fprintf(g_out, "%s\n", out.c_str());
  };
  line(head, true);
  for (const auto& r : rows) line(r, false);
}

std::string timeText(const ZtTime& t) { return t.value() == 0 ? "-" : str(t.ascii()); }

json timeJson(const ZtTime& t) { return t.value() == 0 ? json(nullptr) : json(t.unixvalue()); }

std::string duration(long secs) {
  if (secs < 0) return "-";
  char buf[32];
  if (secs >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", secs / 3600, secs / 60 % 60, secs % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", secs / 60, secs % 60);
  return buf;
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
  std::vector<std::string> after;
  std::string file;
  std::vector<std::string> command;
};

// The jobs of a job file: a JSON job file (it begins with "{"), a job file
// in the compact package text form (it begins with "("), or the library's
// record forms: a job graph (compiled into its jobs, each waiting for those
// its links start from), a job list or one job in the XML form, one job in
// the binary form.
bool readJobFile(const std::string& path, ZtJobList& jobs) {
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
    if (first == '{' ? readJobJson(bytes, jobs, error) : readJobPackage(bytes, jobs, error)) return true;
    usageError("submit: " + path + ": " + error);
    return false;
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

int cmdSubmit(const Options& o, const SubmitArgs& a) {
  // Each --after ID: the job waits until that job has completed.
  std::string dependency;
  for (const auto& text : a.after) {
    ZtJobId id;
    if (!jobId(text, id) || text.find_first_of(".:") != std::string::npos)
      return usageError("submit: --after wants a job id: " + text);
    dependency += (dependency.empty() ? "" : " and ") + ("done-job-" + std::to_string(id.id()));
  }
  if (!a.file.empty()) {
    if (!a.command.empty()) return usageError("submit: a FILE or -- COMMAND..., not both");
    ZtJobList jobs;
    if (!readJobFile(a.file, jobs)) return 1;
    for (int i = 0; i < jobs.length(); ++i) {
      ZtJob* job = jobs.get(i);
      if (!job || dependency.empty()) continue;
      const std::string own = str(job->dependency());
      job->dependency(ZtString((own.empty() ? dependency : own + " and " + dependency).c_str()));
    }
    ZtJobList submitted;
    clearError();
    if (!ztsubmit(jobs, submitted) || submitted.length() == 0) return fail("submit " + a.file);
    return printSubmitted(o, submitted);
  }
  if (a.command.empty()) return usageError("submit: no command (zt submit -- COMMAND...) and no FILE");
  JobDraft draft;
  // One word is shell text as it stands ('echo $ZT_FRAME_NUMBER'); several
  // are one command whose words are kept as they are.
  draft.command = a.command.size() == 1 ? a.command.front() : shellJoin(a.command);
  draft.name = a.name.empty() ? a.command.front() : a.name;
  draft.type = a.type;
  draft.priority = a.priority;
  draft.frames = a.frames;
  for (const auto& kv : a.env) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0) return usageError("submit: --env wants NAME=VALUE: " + kv);
    draft.env.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
  }
  if (!dependency.empty()) draft.after.push_back(dependency);
  ZtJobList jobs;
  ZtJob* job = new ZtJob;
  jobs.push(job);
  std::string error;
  if (!jobFromDraft(draft, *job, error)) return usageError("submit: --" + error);
  ZtJobList submitted;
  clearError();
  if (!ztsubmit(jobs, submitted) || submitted.length() == 0 || !submitted.get(0)) return fail("submit");
  return printSubmitted(o, submitted);
}

struct JobsArgs {
  std::string user;
  std::string status;
  std::string name;
  bool all = false;
};

void printJobs(const std::vector<json>& jobs) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& j : jobs)
    rows.push_back({std::to_string(j["id"].get<int>()), j["status"], j["user"],
                    std::to_string(j["items_done"].get<int>()) + "/" + std::to_string(j["items_total"].get<int>()),
                    j["name"]});
  printTable({"ID", "STATUS", "USER", "ITEMS", "NAME"}, rows, 1);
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
    printJobs(rows);
  return 0;
}

int cmdJob(const Options& o, const std::vector<std::string>& ids) {
  json all = json::array();
  for (const auto& text : ids) {
    ZtJobId id;
    if (!jobId(text, id)) return usageError("job: not a job id: " + text);
    ZtJob job;
    if (!getJob("job " + std::to_string(id.id()), id.id(), job)) return 1;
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

// "ID:ITEM[,ITEM...]": a job's work items by name.
bool workIds(const std::string& text, int& job, std::vector<std::string>& items) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  ZtJobId id;
  if (text.substr(0, colon).find_first_not_of("0123456789") != std::string::npos ||
      !jobId(text.substr(0, colon), id))
    return false;
  job = id.id();
  items.clear();
  std::string rest = text.substr(colon + 1);
  for (size_t at = 0; at <= rest.size();) {
    const size_t comma = std::min(rest.find(',', at), rest.size());
    if (comma == at) return false;
    items.push_back(rest.substr(at, comma - at));
    at = comma + 1;
  }
  return !items.empty();
}

int cmdControl(const Options& o, const std::string& verb, const std::vector<std::string>& ids) {
  ZtCommand cmd;
  ZtCommand work;  // retry of work items
  for (const auto& text : ids) {
    int job = 0;
    std::vector<std::string> items;
    if (verb == "retry" && text.find(':') != std::string::npos) {
      if (!workIds(text, job, items)) return usageError("retry: not ID:ITEM[,ITEM...]: " + text);
      for (const auto& item : items) work.workids().push(new ZtWorkId(job, ZtString(item.c_str())));
      continue;
    }
    ZtJobId id;
    if (!jobId(text, id) || text.find(':') != std::string::npos)
      return usageError(verb + ": not a job id: " + text);
    cmd.jobids().push(new ZtJobId(id.id()));
  }
  json list = json::array();
  json items = json::array();
  if (cmd.jobids().length() > 0) {
    ZtJobIdList done;
    clearError();
    unsigned char ok = 0;
    if (verb == "kill") ok = ztkill(cmd, done);
    else if (verb == "pause") ok = ztsuspend(cmd, done);
    else if (verb == "resume") ok = ztresume(cmd, done);
    else if (verb == "retry") ok = ztretry(cmd, done);
    else if (verb == "remove") ok = ztremove(cmd, done);
    if (!ok) return fail(verb);
    for (int i = 0; i < done.length(); ++i)
      if (done.get(i)) list.push_back(done.get(i)->id());
  }
  if (work.workids().length() > 0) {
    ZtWorkIdList done;
    clearError();
    if (!ztretrywork(work, done)) return fail(verb);
    for (int i = 0; i < done.length(); ++i)
      if (const ZtWorkId* w = done.get(i)) items.push_back({{"id", w->id()}, {"item", str(w->name())}});
  }
  if (o.json) {
    json doc = {{verb, list}};
    if (work.workids().length() > 0) doc["items"] = items;
    std::fprintf(g_out, "%s\n", doc.dump().c_str());
  } else {
    for (const auto& id : list) std::fprintf(g_out, "%s %d\n", verb.c_str(), id.get<int>());
    for (const auto& w : items)
      std::fprintf(g_out, "%s %d:%s\n", verb.c_str(), w["id"].get<int>(), w["item"].get<std::string>().c_str());
  }
  return 0;
}

// What `zt log` reads: a job's instances (all, or one: ID.SUB) or one work
// item (ID:ITEM).
struct LogSource {
  int job = 0;
  int sub = -1;
  std::string item;
};

bool logSource(const std::string& text, LogSource& out) {
  std::vector<std::string> items;
  if (text.find(':') != std::string::npos) {
    if (!workIds(text, out.job, items) || items.size() != 1) return false;
    out.item = items.front();
    return true;
  }
  ZtJobId id;
  if (!jobId(text, id)) return false;
  out.job = id.id();
  out.sub = id.subid();
  return true;
}

ZtFilter* numberFilter(const char* name, long value) {
  return ztfilterparam(ZtString(name), ZtString(std::to_string(value).c_str()));
}

// One request of a log: sub >= 0 names an instance, else every one; pos
// and len (len > 0) ask for a part.
bool fetchLog(const LogSource& src, int sub, bool err, long pos, long len, ZtLogList& logs) {
  ZtCommand cmd;
  if (!src.item.empty())
    cmd.workids().push(new ZtWorkId(src.job, ZtString(src.item.c_str())));
  else
    cmd.jobids().push(new ZtJobId(src.job, sub));
  if (len > 0) {
    cmd.filters().push(numberFilter("pos", pos));
    cmd.filters().push(numberFilter("len", len));
  }
  clearError();
  return err ? ztstderr(cmd, logs) : ztstdout(cmd, logs);
}

long writeLogs(const ZtLogList& logs) {
  long n = 0;
  for (int i = 0; i < logs.length(); ++i) {
    const ZtLog* l = logs.get(i);
    if (!l) continue;
    std::fwrite(l->data().value(), 1, static_cast<size_t>(l->data().length()), g_out);
    n += l->data().length();
  }
  std::fflush(g_out);
  return n;
}

// Follows a log as it grows, part by part from where the last part ended
// (per instance), until its job (or item) has ended, the job's processes
// have exited and nothing more came.
int followLog(const std::string& text, const LogSource& src, bool err, double every) {
  constexpr long kPart = 256 * 1024;
  std::map<int, long> offsets;  // instance -> bytes shown
  bool ended = false;
  std::optional<std::chrono::steady_clock::time_point> doneSince;
  for (;;) {
    ZtJob job;
    if (!getJob("log " + text, src.job, job)) return 1;
    std::vector<int> subs;
    if (!src.item.empty()) {
      subs.push_back(-1);
      for (int i = 0; i < job.agenda().length(); ++i) {
        const ZtWork* w = job.agenda().get(i);
        if (w && str(w->name()) == src.item) ended = ended || w->status().done() || job.status().done();
      }
    } else {
      // A job is over for its log once its job processes have exited too:
      // one may still write after its last item was reported.
      bool running = false;
      for (int i = 0; i < job.subjobs().length(); ++i) {
        const ZtSubjob* s = job.subjobs().get(i);
        if (!s || (src.sub >= 0 && s->id() != src.sub)) continue;
        subs.push_back(s->id());
        running = running || s->status().active();
      }
      // An instance the farm never marks ended must not hold this forever.
      if (job.status().done() && running && !doneSince) doneSince = std::chrono::steady_clock::now();
      const bool overdue =
          doneSince && std::chrono::steady_clock::now() - *doneSince > std::chrono::seconds(30);
      ended = ended || (job.status().done() && (!running || overdue));
    }
    // What ended before this round's reads is shown in full by them.
    const bool last = ended;
    long got = 0;
    for (int sub : subs) {
      for (int part = 0; part < 1000; ++part) {
        ZtLogList logs;
        if (!fetchLog(src, sub, err, offsets[sub], kPart, logs)) return fail("log " + text);
        const long n = writeLogs(logs);
        offsets[sub] += n;
        got += n;
        if (n < kPart) break;
      }
    }
    if (last && got == 0) return 0;
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(every * 1000)));
  }
}

int cmdLog(const std::string& text, bool err, bool follow, double every) {
  LogSource src;
  if (!logSource(text, src)) return usageError("log: not ID, ID.SUB or ID:ITEM: " + text);
  if (follow) return followLog(text, src, err, every);
  ZtLogList logs;
  if (!fetchLog(src, src.sub, err, 0, 0, logs)) return fail("log " + text);
  writeLogs(logs);
  return 0;
}

int cmdHistory(const Options& o, const std::string& text) {
  ZtJobId id;
  if (!jobId(text, id) || text.find_first_of(".:") != std::string::npos)
    return usageError("history: not a job id: " + text);
  ZtCommand cmd;
  cmd.jobids().push(new ZtJobId(id.id()));
  ZtHistoryList list;
  clearError();
  if (!zthist(cmd, list)) return fail("history " + text);
  if (list.length() == 0) {
    // Every job has a history from its submission on.
    ZtJob job;
    if (!getJob("history " + text, id.id(), job)) return 1;
  }
  json all = json::array();
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < list.length(); ++i) {
    const ZtHistory* h = list.get(i);
    if (!h) continue;
    json j = {{"time", timeJson(h->stamp())}, {"event", str(h->comment())}};
    std::string on = "job";
    if (h->workid().length() > 0) {
      j["item"] = str(h->workid());
      on = "item " + str(h->workid());
    } else if (h->subid() >= 0) {
      j["instance"] = h->subid();
      on = "instance " + std::to_string(h->subid());
    }
    all.push_back(j);
    rows.push_back({timeText(h->stamp()), on, str(h->comment())});
  }
  if (o.json)
    std::fprintf(g_out, "%s\n", all.dump(2).c_str());
  else
    printTable({"TIME", "OF", "EVENT"}, rows);
  return 0;
}

int cmdWork(const Options& o, const std::string& text) {
  ZtJobId id;
  if (!jobId(text, id) || text.find_first_of(".:") != std::string::npos)
    return usageError("work: not a job id: " + text);
  ZtJob job;
  if (!getJob("work " + text, id.id(), job)) return 1;
  const long now = static_cast<long>(std::time(nullptr));
  json all = json::array();
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < job.agenda().length(); ++i) {
    const ZtWork* w = job.agenda().get(i);
    if (!w) continue;
    const bool started = w->timestart().value() != 0;
    const bool ran = started && w->subid() >= 0;
    all.push_back({{"name", str(w->name())},
                   {"status", str(w->status().value())},
                   {"instance", ran ? json(w->subid()) : json(nullptr)},
                   {"host", ran ? json(str(w->host())) : json(nullptr)},
                   {"retries", w->count()},
                   {"started", timeJson(w->timestart())},
                   {"completed", timeJson(w->timecomplete())}});
    long secs = -1;
    if (started && w->timecomplete().value() != 0)
      secs = static_cast<long>(w->timecomplete().unixvalue()) - w->timestart().unixvalue();
    else if (started && w->status().running())
      secs = now - w->timestart().unixvalue();
    rows.push_back({str(w->name()), str(w->status().value()), ran ? std::to_string(w->subid()) : "-",
                    ran ? str(w->host()) : "-", std::to_string(w->count()), timeText(w->timestart()),
                    duration(secs)});
  }
  if (o.json)
    std::fprintf(g_out, "%s\n", all.dump(2).c_str());
  else
    printTable({"ITEM", "STATUS", "INSTANCE", "HOST", "RETRIES", "STARTED", "TIME"}, rows, 1);
  return 0;
}

int cmdHosts(const Options& o) {
  ZtQuery query;
  ZtHostList hosts;
  clearError();
  if (!zthostinfo(query, hosts)) return fail("hosts");
  json all = json::array();
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < hosts.length(); ++i) {
    const ZtHost* h = hosts.get(i);
    if (!h) continue;
    json running = json::array();
    std::string runningText;
    for (int k = 0; k < h->subjobs().length(); ++k) {
      const ZtSubjob* s = h->subjobs().get(k);
      if (!s) continue;
      const std::string id = std::to_string(s->pid()) + "." + std::to_string(s->id());
      running.push_back(id);
      runningText += (runningText.empty() ? "" : ",") + id;
    }
    all.push_back({{"name", str(h->name())},
                   {"address", str(h->address().stringvalue())},
                   {"state", str(h->state().value())},
                   {"job_types", str(h->jobtypes())},
                   {"resources", str(h->resources())},
                   {"stats", str(h->stats())},
                   {"description", str(h->description())},
                   {"running", running}});
    rows.push_back({str(h->name()), str(h->address().stringvalue()), str(h->state().value()),
                    runningText.empty() ? "-" : runningText, str(h->stats())});
  }
  if (o.json)
    std::fprintf(g_out, "%s\n", all.dump(2).c_str());
  else
    printTable({"NAME", "ADDRESS", "STATE", "RUNNING", "STATS"}, rows);
  return 0;
}

std::vector<std::string> labels(const ZtDataTable& t, bool rows) {
  ZtStringList list;
  if (rows)
    t.rowlabels(list);
  else
    t.collabels(list);
  std::vector<std::string> out;
  for (int i = 0; i < list.length(); ++i)
    if (list.get(i)) out.push_back(str(*list.get(i)));
  std::sort(out.begin(), out.end());
  return out;
}

// A data table as {"title", "rows": {row: {column: cell}}}; a cell that
// is a whole number becomes a number.
json tableJson(const ZtDataTable& t) {
  json rows = json::object();
  const auto cols = labels(t, false);
  for (const auto& r : labels(t, true)) {
    json row = json::object();
    for (const auto& c : cols) {
      const std::string cell = str(t.data(ZtString(r.c_str()), ZtString(c.c_str())));
      if (cell.empty()) continue;
      const bool number = cell.size() < 10 && cell.find_first_not_of("0123456789") == std::string::npos;
      row[c] = number ? json(std::atoi(cell.c_str())) : json(cell);
    }
    rows[r] = row;
  }
  return {{"title", str(t.title())}, {"rows", rows}};
}

void printDataTable(const ZtDataTable& t, const std::string& corner) {
  std::fprintf(g_out, "%s:\n", str(t.title()).c_str());
  const auto cols = labels(t, false);
  std::vector<std::string> head = {corner};
  head.insert(head.end(), cols.begin(), cols.end());
  std::vector<std::vector<std::string>> rows;
  for (const auto& r : labels(t, true)) {
    std::vector<std::string> row = {r};
    for (const auto& c : cols) {
      const std::string cell = str(t.data(ZtString(r.c_str()), ZtString(c.c_str())));
      row.push_back(cell.empty() ? "-" : cell);
    }
    rows.push_back(row);
  }
  printTable(head, rows);
}

int cmdQueue(const Options& o) {
  ZtStringList names;
  ZtDataTableList summary, tally;
  clearError();
  if (!ztqueuesummary(names, summary)) return fail("queue");
  clearError();
  if (!ztqueuetally(tally)) return fail("queue");
  if (o.json) {
    json s = json::array(), t = json::array();
    for (int i = 0; i < summary.length(); ++i)
      if (summary.get(i)) s.push_back(tableJson(*summary.get(i)));
    for (int i = 0; i < tally.length(); ++i)
      if (tally.get(i)) t.push_back(tableJson(*tally.get(i)));
    std::fprintf(g_out, "%s\n", json({{"summary", s}, {"tally", t}}).dump(2).c_str());
    return 0;
  }
  bool first = true;
  for (ZtDataTableList* list : {&summary, &tally})
    for (int i = 0; i < list->length(); ++i) {
      if (!list->get(i)) continue;
      if (!first) std::fprintf(g_out, "\n");
      first = false;
      printDataTable(*list->get(i), list == &summary ? "USER" : "");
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
      if (!getJob("wait " + std::to_string(ids[i]), ids[i], job)) return 1;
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
  auto* submit = app.add_subcommand("submit", "submit a command, or the jobs of a file, as a job\n  example: zt submit --name hello --frames 1-10 -- 'echo frame $ZT_FRAME_NUMBER'\n           zt submit --after 12 render.xml\n           zt submit render.job    # (=(frames=1-10)(command=render.sh $ZT_FRAME_NUMBER))");
  submit->add_option("--name", sa.name, "job name (default: the command)");
  submit->add_option("--frames", sa.frames, "frames, e.g. 1-100 or 1-100x5: one work item each");
  submit->add_option("--type", sa.type, "job type")->capture_default_str();
  submit->add_option("--priority", sa.priority, "priority");
  // One value each time they are given, so that FILE may follow them.
  submit->add_option("--env", sa.env, "NAME=VALUE in the job's environment (repeatable)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  submit->add_option("--after", sa.after, "start only once this job has completed (repeatable)")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  submit->add_option("FILE", sa.file,
                     "instead of -- COMMAND: a job file, told by its first byte: \"{\" JSON, \"(\" "
                     "the package text form; else a job, job list or job graph in the record's XML "
                     "form, or a job in its binary form");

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
  for (const char* verb : {"kill", "pause", "resume", "remove"}) {
    auto* s = app.add_subcommand(verb, std::string(verb) + " jobs\n  example: zt " + verb + " 12");
    s->add_option("ID", ids, "job ids")->required();
    controls.push_back(s);
  }
  auto* retry = app.add_subcommand("retry", "run failed or killed work again: of whole jobs, or the items named\n  example: zt retry 12; zt retry 12:3,5");
  retry->add_option("ID", ids, "job ids, or ID:ITEM[,ITEM...]")->required();
  controls.push_back(retry);

  std::string logId;
  bool stderrLog = false;
  bool follow = false;
  double logEvery = 0.5;
  auto* log = app.add_subcommand("log", "a job's standard output (or error)\n  example: zt log 12 --stderr; zt log 12:3; zt log -f 12");
  log->add_option("ID", logId, "job id (ID.SUB for one process, ID:ITEM for one work item)")->required();
  log->add_flag("--stderr", stderrLog, "standard error instead");
  log->add_flag("-f,--follow", follow, "show what comes until the job (or item) has ended");
  log->add_option("--every", logEvery, "seconds between looks when following")->capture_default_str()->check(CLI::Range(0.05, 3600.0));

  std::string oneId;
  auto* history = app.add_subcommand("history", "what happened to a job, and when\n  example: zt history 12");
  history->add_option("ID", oneId, "job id")->required();
  auto* work = app.add_subcommand("work", "a job's work items with their status\n  example: zt work 12");
  work->add_option("ID", oneId, "job id")->required();
  auto* hosts = app.add_subcommand("hosts", "the farm's hosts and what runs on them\n  example: zt hosts");
  auto* queue = app.add_subcommand("queue", "jobs by user and status, and the tally of jobs, items and slots\n  example: zt queue");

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
  if (*log) return cmdLog(logId, stderrLog, follow, logEvery);
  if (*history) return cmdHistory(o, oneId);
  if (*work) return cmdWork(o, oneId);
  if (*hosts) return cmdHosts(o);
  if (*queue) return cmdQueue(o);
  if (*wait) return cmdWait(o, ids, every, timeout);
  if (*var) {
    if (varOp == "set" && var->count("VALUE") == 0) return usageError("var set: no VALUE");
    return cmdVar(o, varOp, varName, varValue, varJob);
  }
  return 1;
}
