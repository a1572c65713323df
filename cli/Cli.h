#ifndef ZT_CLI_CLI_H
#define ZT_CLI_CLI_H

// What every subcommand of zt shares: where its answer goes, error lines,
// job lookups, JSON of jobs, tables for people, and the registration of the
// subcommand groups (one cmd_*.cpp file each).
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class ZtJob;
class ZtJobId;
class ZtString;
class ZtTime;
class ZtWork;

namespace CLI {
class App;
}

namespace zt_cli {

using nlohmann::json;

// Options of zt itself, and the words after "--" (the command of `zt
// submit`).
struct Options {
  std::string supervisor;
  bool json = false;
  std::vector<std::string> command;
};

// A subcommand as registered: the parsed subcommand and what runs it.
struct Registered {
  CLI::App* sub;
  std::function<int()> run;
};

// A subcommand group adds its subcommands to app; o outlives every runner.
using RegisterGroup = void (*)(CLI::App& app, const Options& o, std::vector<Registered>& out);

void registerInfo(CLI::App&, const Options&, std::vector<Registered>&);     // ping, time
void registerSubmit(CLI::App&, const Options&, std::vector<Registered>&);   // submit
void registerJobs(CLI::App&, const Options&, std::vector<Registered>&);     // jobs, job, history, work
void registerControl(CLI::App&, const Options&, std::vector<Registered>&);  // kill, pause, ...
void registerLog(CLI::App&, const Options&, std::vector<Registered>&);      // log
void registerFarm(CLI::App&, const Options&, std::vector<Registered>&);     // hosts, queue
void registerWait(CLI::App&, const Options&, std::vector<Registered>&);     // wait, status
void registerVar(CLI::App&, const Options&, std::vector<Registered>&);      // var
void registerUsers(CLI::App&, const Options&, std::vector<Registered>&);    // users, grant, revoke
void registerWeb(CLI::App&, const Options&, std::vector<Registered>&);      // web
void registerShell(CLI::App&, const Options&, std::vector<Registered>&);    // __complete, __man (hidden)

// Where zt's answer goes (standard output).  The library writes its own
// diagnostics to standard output; separateOutput() sends those to standard
// error instead, so that standard output holds only zt's answer.
extern FILE* g_out;
void separateOutput();

// The end of zt's answer.  A reader that has gone (`zt jobs --watch | head
// -1`) ends zt as it ends any filter: by SIGPIPE, whatever the library did
// with that signal for its own sockets.  Any other write error (a full
// disk) is said once on standard error.
// Flushes g_out: 0 when all of the answer so far was written, else 1
// after the error line; does not return when the reader has gone.
int flushOutput();
// Waits ms milliseconds, less when a signal comes; does not return when
// the reader of standard output goes meanwhile.
void waitWatchingOutput(int ms);

// One line on standard error: what failed, then the library's error; 1.
int fail(const std::string& what);
// "zt: what" on standard error; 1.
int usageError(const std::string& what);
// Clears the last error so that a failure without a reply is told apart.
void clearError();

bool colour();

// A job id text as the library reads it; false when it is none.
bool jobId(const std::string& text, ZtJobId& out);

// "ID:ITEM[,ITEM...]": a job's work items by name.
bool workIds(const std::string& text, int& job, std::vector<std::string>& items);

// A job's work items by where they stand: done (complete, or complete with
// a warning), failed (failed or killed), running, and waiting (the rest:
// not started yet, held, or on their way).
struct Tally {
  int total = 0;
  int waiting = 0;
  int running = 0;
  int done = 0;
  int failed = 0;
};
Tally tally(const ZtJob& job);

// A work item as `zt job --json` lists it: {"name", "status"}.
json workJson(const ZtWork& w);

// What `zt jobs` shows of a job: one row of its table, one object of its
// --json list.
struct JobRow {
  int id = 0;
  std::string name;
  std::string user;
  std::string status;
  int priority = 0;
  Tally items;
  // Seconds since 1970, 0 for none: when it was submitted, when it (its
  // first item, where the job does not say) started, and when it ended
  // (its last item, where the job does not say); none before it has.
  long long submitted = 0;
  long long started = 0;
  long long completed = 0;
  std::string command;  // the cmdline job type's command; empty for none
  std::string reason;   // why it waits (Slurm's words too) or failed; empty for none
};
JobRow jobRow(const ZtJob& job);
// {"id", "name", "user", "status", "priority", "items_total",
// "items_waiting", "items_running", "items_done", "items_failed",
// "submitted", "started", "completed" (seconds since 1970, or null),
// "command"}, and "reason" when the job has one.
json rowJson(const JobRow& row);
// A time of a row for a table: "MM-DD HH:MM" local time, "-" for none;
// for a job's details: "YYYY-MM-DD HH:MM:SS" local time, "-" for none.
std::string shortTime(long long seconds);
std::string longTime(long long seconds);

// rowJson of the job's row; with items, "items" too (workJson of each).
json jobJson(const ZtJob& job, bool items);

enum class Found { Yes, NoSuchJob, Failed };
// The job of that id.
Found findJob(int id, ZtJob& out);
// findJob for a subcommand: false after the error line.
bool getJob(const std::string& what, int id, ZtJob& out);

const char* statusColour(const std::string& status);

// Columns as wide as their widest cell (in the columns a terminal gives
// each character: two for CJK ones), two blanks apart.  On a terminal
// narrower than that, the columns of dropOrder go first (in that order)
// while the rest cannot fit even cut to a few characters; then the last
// column is cut, then the widest ones (ending in "...").  Output that is
// not a terminal is never cut.  statusColumn (or -1) is coloured.
void printTable(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows,
                int statusColumn = -1, const std::vector<size_t>& dropOrder = {});

// Terminal columns of UTF-8 text, and its first n columns ("..." in the
// last three when it is cut).
size_t columns(const std::string& s);
std::string cut(const std::string& s, size_t n);

std::string timeText(const ZtTime& t);
json timeJson(const ZtTime& t);
std::string duration(long secs);

}  // namespace zt_cli

#endif
