// zt jobs, zt job, zt history, zt work: what the farm holds of jobs.
#include "Cli.h"

#include <fnmatch.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <iterator>
#include <memory>
#include <utility>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/farm/ZtHistory.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobBriefList.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/net/ZtEnv.h"
#include "utils/diag/ZtError.h"

namespace zt_cli {

namespace {

struct JobsArgs {
  std::string user;
  std::string status;
  std::string name;
  bool all = false;
  bool done = false;
  int limit = 0;                 // 0: every job
  std::vector<std::string> watch;  // --watch [SECONDS]: given when not empty
};

void printJobs(const std::vector<JobRow>& jobs) {
  // Why a job waits or failed, in a last column when a job has a reason.
  const bool reasons = std::any_of(jobs.begin(), jobs.end(), [](const JobRow& j) { return !j.reason.empty(); });
  std::vector<std::vector<std::string>> rows;
  rows.reserve(jobs.size());
  for (const auto& j : jobs) {
    rows.push_back({std::to_string(j.id), j.status, j.user, std::to_string(j.items.waiting),
                    std::to_string(j.items.running), std::to_string(j.items.done),
                    std::to_string(j.items.failed), shortTime(j.submitted), shortTime(j.started),
                    shortTime(j.completed), j.name, j.command});
    if (reasons) rows.back().push_back(j.reason);
  }
  std::vector<std::string> head = {"ID",        "STATUS",  "USER",  "WAIT", "RUN",    "DONE",
                                   "FAIL",      "SUBMITTED", "STARTED", "ENDED", "NAME", "COMMAND"};
  // On a narrow terminal the command goes first, then the reason, the
  // times, the user, and the counts but done.
  std::vector<size_t> dropOrder = {11, 9, 8, 7, 2, 3, 4, 6};
  if (reasons) {
    head.push_back("REASON");
    dropOrder.insert(dropOrder.begin() + 1, 12);
  }
  printTable(head, rows, 1, dropOrder);
}

json rowsJson(const std::vector<JobRow>& rows) {
  json all = json::array();
  for (const auto& r : rows) all.push_back(rowJson(r));
  return all;
}

// What the cmdline job type writes in a work item's result: its command's
// exit status (-1: ended by a signal) and run time in seconds, as
// "exit=N seconds=S.SSS" among other words.  A result that does not tell
// leaves found false.
struct ItemResult {
  bool found = false;
  long long exitStatus = 0;
  std::string seconds;  // as the result has it
  double runTime = 0;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The first "exit=N seconds=S[.F]" that stands as words of its own.
ItemResult itemResult(const std::string& result) {
  static const std::string kExit = "exit=", kSeconds = " seconds=";
  ItemResult r;
  for (size_t at = result.find(kExit); at != std::string::npos; at = result.find(kExit, at + 1)) {
    if (at > 0 && !blank(result[at - 1])) continue;
    size_t i = at + kExit.size();
    const size_t number = i;
    if (i < result.size() && result[i] == '-') ++i;
    const size_t digits = i;
    while (i < result.size() && digit(result[i])) ++i;
    if (i == digits || result.compare(i, kSeconds.size(), kSeconds) != 0) continue;
    const std::string exitText = result.substr(number, i - number);
    i += kSeconds.size();
    const size_t seconds = i;
    while (i < result.size() && digit(result[i])) ++i;
    if (i == seconds) continue;
    if (i + 1 < result.size() && result[i] == '.' && digit(result[i + 1])) {
      ++i;
      while (i < result.size() && digit(result[i])) ++i;
    }
    if (i < result.size() && !blank(result[i])) continue;
    errno = 0;
    r.exitStatus = std::strtoll(exitText.c_str(), nullptr, 10);
    if (errno == ERANGE) return r;
    r.seconds = result.substr(seconds, i - seconds);
    r.runTime = std::strtod(r.seconds.c_str(), nullptr);
    r.found = true;
    return r;
  }
  return r;
}

// The jobs that the arguments select, as rows: the user's own jobs still
// to end unless told otherwise; with --limit the newest of them.  False
// after the error line.
bool listJobs(const JobsArgs& a, std::vector<JobRow>& rows) {
  ZtQuery query;
  const std::string user = !a.user.empty() ? a.user : a.all ? std::string() : ztcurrentuser().str();
  if (!user.empty()) query.filters().push(ztfilterparam(ZtString("user"), ZtString(user)));
  const std::string status = !a.status.empty() ? a.status : a.done ? "done" : a.all ? "" : "active";
  if (!status.empty()) query.filters().push(ztfilterparam(ZtString("status"), ZtString(status)));
  // Each job of the reply as it is read, with only the fields a row shows.
  rows.clear();
  ZtJobBriefList found([&](const ZtJob& job) {
    if (!a.name.empty() && fnmatch(a.name.c_str(), job.name().value(), 0) != 0) return;
    rows.push_back(jobRow(job));
  });
  clearError();
  const bool ok = ztjobinfobrief(query, found) != 0;
  // Rows read from a reply that is not the answer are none of it.
  if (!ok || !found.listed()) rows.clear();
  if (!ok) {
    fail("jobs");
    return false;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const JobRow& x, const JobRow& y) { return x.id < y.id; });
  if (a.limit > 0 && rows.size() > static_cast<size_t>(a.limit))
    rows.erase(rows.begin(), rows.end() - a.limit);
  return true;
}

// Terminal rows of standard output; 0 when it is none.
int terminalRows() {
  winsize ws{};
  if (!isatty(fileno(g_out)) || ioctl(fileno(g_out), TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_row;
}

volatile sig_atomic_t g_stopWatch = 0;
void stopWatch(int) { g_stopWatch = 1; }

// --watch: the list again every few seconds until interrupted.  On a
// terminal it is redrawn in place (as many rows as the terminal has, then
// how many more there are); otherwise each round is printed after the
// last, a blank line apart (with --json: one document a line).  A round
// that fails says so on standard error and the next one tries again.
int watchJobs(const Options& o, const JobsArgs& a, double every) {
  struct sigaction sa {};
  sa.sa_handler = stopWatch;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const bool tty = isatty(fileno(g_out)) != 0 && !o.json;
  for (bool first = true; !g_stopWatch; first = false) {
    std::vector<JobRow> rows;
    const bool ok = listJobs(a, rows);
    if (tty) {
      std::fprintf(g_out, "\033[H\033[2J");
      const std::time_t now = std::time(nullptr);
      char when[64];
      std::strftime(when, sizeof when, "%H:%M:%S", std::localtime(&now));
      std::fprintf(g_out, "every %g s: zt jobs  %s%s\n", every, when, ok ? "" : "  (the farm did not answer)");
      const int room = terminalRows() - 3;
      if (room > 0 && rows.size() > static_cast<size_t>(room)) {
        const size_t more = rows.size() - static_cast<size_t>(room) + 1;
        rows.resize(static_cast<size_t>(room - 1));
        printJobs(rows);
        std::fprintf(g_out, "(%zu more)\n", more);
      } else {
        printJobs(rows);
      }
    } else if (ok) {
      if (o.json) {
        std::fprintf(g_out, "%s\n", rowsJson(rows).dump(-1, ' ', false, json::error_handler_t::replace).c_str());
      } else {
        if (!first) std::fprintf(g_out, "\n");
        printJobs(rows);
      }
    }
    // A list that cannot be shown ends the watch; a reader that has gone
    // ends zt, also while it waits.
    if (flushOutput() != 0) return 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(every * 1000));
    for (auto now = std::chrono::steady_clock::now(); !g_stopWatch && now < until; now = std::chrono::steady_clock::now())
      waitWatchingOutput(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1);
  }
  return 0;
}

int cmdJobs(const Options& o, const JobsArgs& a) {
  // The farm matches no job to a word it does not know; a misspelt one
  // must not look like an empty list.
  static const char* const kStatusWords[] = {
      "none",   "saved",   "complete", "warning", "failed",    "killed",  "dying",   "exiting",
      "registering", "blocked", "paused", "suspended", "pending", "waiting", "badlogin", "running",
      "active", "done",    "assigned"};
  if (!a.status.empty() && std::find(std::begin(kStatusWords), std::end(kStatusWords), a.status) ==
                               std::end(kStatusWords)) {
    std::string words;
    for (const char* w : kStatusWords) words += std::string(words.empty() ? "" : ", ") + w;
    return usageError("jobs: --status wants one of " + words + ": " + a.status);
  }
  if (!a.status.empty() && a.done) return usageError("jobs: --done or --status, not both");
  if (a.limit < 0) return usageError("jobs: --limit wants a whole number from 1: " + std::to_string(a.limit));
  if (a.watch.size() > 1) return usageError("jobs: --watch takes one number of seconds");
  if (!a.watch.empty()) {
    const std::string& text = a.watch.front();
    char* end = nullptr;
    const double every = text.empty() ? 2.0 : std::strtod(text.c_str(), &end);
    if ((!text.empty() && (end == text.c_str() || *end != '\0')) || !(every >= 0.1 && every <= 86400))
      return usageError("jobs: --watch wants seconds from 0.1 to 86400: " + text);
    return watchJobs(o, a, every);
  }
  std::vector<JobRow> rows;
  if (!listJobs(a, rows)) return 1;
  if (o.json)
    std::fprintf(g_out, "%s\n", rowsJson(rows).dump(2, ' ', false, json::error_handler_t::replace).c_str());
  else
    printJobs(rows);
  return 0;
}

int cmdJob(const Options& o, const std::vector<std::string>& ids) {
  json all = json::array();
  std::vector<int> numbers;
  for (const auto& text : ids) {
    ZtJobId id;
    if (!jobId(text, id)) return usageError("job: not a job id: " + text);
    numbers.push_back(id.id());
  }
  // A job that cannot be shown is told (on standard error) and the others
  // are shown all the same; the exit status says that one was not.
  bool missing = false;
  for (int id : numbers) {
    ZtJob job;
    if (!getJob("job " + std::to_string(id), id, job)) {
      missing = true;
      continue;
    }
    json j = jobJson(job, true);
    if (job.reason().length() > 0) j["reason"] = job.reason().str();
    // What an item that ran left: its exit status and run time, or why
    // ztfarm ended it.
    for (int i = 0, row = 0; i < job.agenda().length(); ++i) {
      const ZtWork* w = job.agenda().get(i);
      if (!w) continue;
      if (w->result().length() > 0) j["items"][row]["result"] = w->result().str();
      ++row;
    }
    // Automatic retries are a setting of each item: the job's is the
    // largest of them.
    int retries = 0, retryDelay = 0;
    for (int i = 0; i < job.agenda().length(); ++i) {
      if (const ZtWork* w = job.agenda().get(i)) {
        retries = std::max(retries, w->retry());
        retryDelay = std::max(retryDelay, w->retrydelay());
      }
    }
    j["retries"] = retries;
    j["retry_delay"] = retryDelay;
    // Seconds; null for none.
    j["time_limit"] = job.timeout() > 0 ? json(job.timeout()) : json(nullptr);
    j["item_time_limit"] = job.agenda_timeout() > 0 ? json(job.agenda_timeout()) : json(nullptr);
    j["chdir"] = job.env().cwd().str();
    all.push_back(j);
  }
  if (o.json) {
    std::fprintf(g_out, "%s\n", all.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    return missing ? 1 : 0;
  }
  for (const auto& j : all) {
    std::fprintf(g_out, "job %d: %s\n  status: %s\n", j["id"].get<int>(), j["name"].get<std::string>().c_str(),
                 j["status"].get<std::string>().c_str());
    // What a blocked job waits for, or why it never starts.
    if (j.contains("reason")) std::fprintf(g_out, "  reason: %s\n", j["reason"].get<std::string>().c_str());
    std::fprintf(g_out, "  user: %s\n  priority: %d\n", j["user"].get<std::string>().c_str(), j["priority"].get<int>());
    if (!j["command"].get<std::string>().empty())
      std::fprintf(g_out, "  command: %s\n", j["command"].get<std::string>().c_str());
    const std::pair<const char*, const char*> kTimes[] = {
        {"submitted", "submitted"}, {"started", "started"}, {"ended", "completed"}};
    for (const auto& t : kTimes) {
      const json& v = j[t.second];
      std::fprintf(g_out, "  %s: %s\n", t.first, longTime(v.is_number() ? v.get<long long>() : 0).c_str());
    }
    if (!j["chdir"].get<std::string>().empty())
      std::fprintf(g_out, "  chdir: %s\n", j["chdir"].get<std::string>().c_str());
    if (j["retries"].get<int>() > 0)
      std::fprintf(g_out, "  retries: %d (%d s apart)\n", j["retries"].get<int>(), j["retry_delay"].get<int>());
    if (!j["time_limit"].is_null()) std::fprintf(g_out, "  time limit: %d s\n", j["time_limit"].get<int>());
    if (!j["item_time_limit"].is_null())
      std::fprintf(g_out, "  item time limit: %d s\n", j["item_time_limit"].get<int>());
    std::fprintf(g_out, "  items: %d: %d waiting, %d running, %d done, %d failed\n", j["items_total"].get<int>(),
                 j["items_waiting"].get<int>(), j["items_running"].get<int>(), j["items_done"].get<int>(),
                 j["items_failed"].get<int>());
    for (const auto& w : j["items"]) {
      // A failed item says why.
      const std::string why = w.contains("result") && w["status"].get<std::string>() == "failed"
                                  ? " (" + w["result"].get<std::string>() + ")"
                                  : std::string();
      std::fprintf(g_out, "    %s %s%s\n", w["name"].get<std::string>().c_str(),
                   w["status"].get<std::string>().c_str(), why.c_str());
    }
  }
  return missing ? 1 : 0;
}

int cmdHistory(const Options& o, const std::string& text) {
  ZtJobId id;
  if (!jobId(text, id) || text.find_first_of(".:") != std::string::npos)
    return usageError("history: not a job id: " + text);
  ZtCommand cmd;
  cmd.jobids().push(std::make_unique<ZtJobId>(id.id()));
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
    json j = {{"time", timeJson(h->stamp())}, {"event", h->comment().str()}};
    std::string on = "job";
    if (h->workid().length() > 0) {
      j["item"] = h->workid().str();
      on = "item " + h->workid().str();
    } else if (h->subid() >= 0) {
      j["instance"] = h->subid();
      on = "instance " + std::to_string(h->subid());
    }
    all.push_back(j);
    rows.push_back({timeText(h->stamp()), on, h->comment().str()});
  }
  if (o.json)
    std::fprintf(g_out, "%s\n", all.dump(2, ' ', false, json::error_handler_t::replace).c_str());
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
    // Work run by a cluster's scheduler has a host but no instance.
    const bool onHost = ran || (started && w->host().length() > 0);
    const ItemResult result = itemResult(w->result().str());
    all.push_back({{"name", w->name().str()},
                   {"status", w->status().value().str()},
                   {"instance", ran ? json(w->subid()) : json(nullptr)},
                   {"host", onHost ? json(w->host().str()) : json(nullptr)},
                   {"retries", w->count()},
                   {"started", timeJson(w->timestart())},
                   {"completed", timeJson(w->timecomplete())},
                   {"exit_status", result.found ? json(result.exitStatus) : json(nullptr)},
                   {"run_time", result.found ? json(result.runTime) : json(nullptr)}});
    long secs = -1;
    if (started && w->timecomplete().value() != 0)
      secs = static_cast<long>(w->timecomplete().unixvalue()) - w->timestart().unixvalue();
    else if (started && w->status().running())
      secs = now - w->timestart().unixvalue();
    rows.push_back({w->name().str(), w->status().value().str(), ran ? std::to_string(w->subid()) : "-",
                    onHost ? w->host().str() : "-", std::to_string(w->count()), timeText(w->timestart()),
                    duration(secs), result.found ? std::to_string(result.exitStatus) : "-",
                    result.found ? result.seconds : "-"});
  }
  if (o.json)
    std::fprintf(g_out, "%s\n", all.dump(2, ' ', false, json::error_handler_t::replace).c_str());
  else
    printTable({"ITEM", "STATUS", "INSTANCE", "HOST", "RETRIES", "STARTED", "TIME", "EXIT", "SECONDS"}, rows, 1);
  return 0;
}

}  // namespace

void registerJobs(CLI::App& app, const Options& o, std::vector<Registered>& out) {
  auto a = std::make_shared<JobsArgs>();
  auto* jobs = app.add_subcommand("jobs", "list jobs: your own still to end (active), unless told otherwise\n  example: zt jobs --name 'render*'; zt jobs --done --limit 20; zt jobs --all --watch");
  jobs->add_option("--user", a->user, "jobs of this user");
  jobs->add_option("--status", a->status, "a status name, active (the default) or done");
  jobs->add_option("--name", a->name, "job names matching this glob");
  jobs->add_flag("--done", a->done, "ended jobs (complete, failed, killed) instead of active ones");
  jobs->add_flag("--all", a->all, "every job: of every user (unless --user), ended ones too (unless --done or --status)");
  jobs->add_option("--limit", a->limit, "the newest N jobs only");
  jobs->add_option("--watch", a->watch, "list again every SECONDS (default 2) until Ctrl-C; redrawn in place on a terminal")
      ->expected(0, 1);
  out.push_back({jobs, [&o, a] { return cmdJobs(o, *a); }});

  auto ids = std::make_shared<std::vector<std::string>>();
  auto* job = app.add_subcommand("job", "details of jobs\n  example: zt job 12 13");
  job->add_option("ID", *ids, "job ids")->required();
  out.push_back({job, [&o, ids] { return cmdJob(o, *ids); }});

  auto one = std::make_shared<std::string>();
  auto* history = app.add_subcommand("history", "what happened to a job, and when\n  example: zt history 12");
  history->add_option("ID", *one, "job id")->required();
  out.push_back({history, [&o, one] { return cmdHistory(o, *one); }});
  auto* work = app.add_subcommand("work", "a job's work items: status, exit status and run time\n  example: zt work 12");
  work->add_option("ID", *one, "job id")->required();
  out.push_back({work, [&o, one] { return cmdWork(o, *one); }});
}

}  // namespace zt_cli
