// zt log: what a job's processes, one process or one work item wrote.
#include "Cli.h"
#include "common/farm/ZtItemLog.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <CLI/CLI.hpp>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"

namespace zt_cli {

namespace {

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
  return ztfilterparam(ZtString(name), ZtString(std::to_string(value)));
}

// One request of a log: sub >= 0 names an instance, else every one; pos
// and len (len > 0) ask for a part.
bool fetchLog(const LogSource& src, int sub, bool err, long pos, long len, ZtLogList& logs) {
  ZtCommand cmd;
  if (!src.item.empty())
    cmd.workids().push(std::make_unique<ZtWorkId>(src.job, ZtString(src.item)));
  else
    cmd.jobids().push(std::make_unique<ZtJobId>(src.job, sub));
  if (len > 0) {
    cmd.filters().push(numberFilter("pos", pos));
    cmd.filters().push(numberFilter("len", len));
  }
  clearError();
  return err ? ztstderr(cmd, logs) : ztstdout(cmd, logs);
}

// Bytes asked for in one request when a log is read part by part: zt
// holds one part at a time, however long the log.
constexpr long kPart = 1024 * 1024;
// An item's part is asked for in pieces of the same size (ztfarm reads
// each where it lies in the log).
constexpr long kItemPart = kPart;

// Writes what the logs hold; the bytes written, or -1 when the answer
// could not be written (after the error line).
long writeLogs(const ZtLogList& logs) {
  long n = 0;
  for (int i = 0; i < logs.length(); ++i) {
    const ZtLog* l = logs.get(i);
    if (!l) continue;
    std::fwrite(l->data().value(), 1, static_cast<size_t>(l->data().length()), g_out);
    n += l->data().length();
  }
  if (flushOutput() != 0) return -1;
  return n;
}

// Whether every log with data in a part starts where it was asked to: a
// peer that answers another part would otherwise be read for ever.
bool partStartsAt(const ZtLogList& logs, long at) {
  for (int i = 0; i < logs.length(); ++i) {
    const ZtLog* l = logs.get(i);
    if (l && l->data().length() > 0 && l->pos() != at) return false;
  }
  return true;
}

// Where a log is read from: the instance asked for, or each of the job's
// instances in turn; a work item's part, or a job without instances, as
// one (-1).
std::vector<int> logSubs(const LogSource& src, const ZtJob& job) {
  std::vector<int> subs;
  if (src.sub >= 0 || !src.item.empty()) return {src.sub};
  for (int i = 0; i < job.subjobs().length(); ++i)
    if (const ZtSubjob* s = job.subjobs().get(i)) subs.push_back(s->id());
  if (subs.empty()) subs.push_back(-1);
  return subs;
}

// The log as it stands, part by part, each part written before the next
// is asked for.
int showLog(const std::string& text, const LogSource& src, const ZtJob& job, bool err) {
  for (int sub : logSubs(src, job)) {
    for (long at = 0;;) {
      ZtLogList logs;
      if (!fetchLog(src, sub, err, at, kPart, logs)) return fail("log " + text);
      if (!partStartsAt(logs, at)) return usageError("log " + text + ": the farm answered another part of the log than asked");
      const long n = writeLogs(logs);
      if (n < 0) return 1;
      at += n;
      if (n < kPart) break;
    }
  }
  return 0;
}

// Follows a log as it grows, part by part from where the last part ended
// (per instance), until its job (or item) has ended, the job's processes
// have exited and nothing more came.  A reader that goes ends it, also
// while nothing comes.
int followLog(const std::string& text, const LogSource& src, bool err, double every) {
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
        if (w && w->name().str() == src.item) ended = ended || w->status().done() || job.status().done();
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
        if (n < 0) return 1;
        offsets[sub] += n;
        got += n;
        if (n < kPart) break;
      }
    }
    if (last && got == 0) return 0;
    if (got == 0) waitWatchingOutput(static_cast<int>(every * 1000));
  }
}

// Whether the item has ended (its job too counts), from a fresh look.
bool itemEnded(const ZtJob& job, const std::string& item) {
  for (int i = 0; i < job.agenda().length(); ++i) {
    const ZtWork* w = job.agenda().get(i);
    if (w && w->name().str() == item) return w->status().done() || job.status().done();
  }
  return job.status().done();
}

// An item's own output, read part by part and shown as it comes (with
// follow, until the item has ended): zt holds a part and the end of the
// output, where the library's closing lines may stand, however long the
// item's log.
int showItem(const std::string& text, const LogSource& src, bool err, bool follow, double every) {
  std::unique_ptr<ZtItemOutput> output;
  std::string out;  // what each piece makes certain, written at once
  long at = 0;  // bytes of the item's part read
  for (;;) {
    ZtJob job;
    if (!getJob("log " + text, src.job, job)) return 1;
    const bool ended = !follow || itemEnded(job, src.item);
    if (!output) output = std::make_unique<ZtItemOutput>(zt_job_command(job), err);
    for (;;) {
      ZtLogList logs;
      if (!fetchLog(src, -1, err, at, kItemPart, logs)) return fail("log " + text);
      if (!partStartsAt(logs, at))
        return usageError("log " + text + ": the farm answered another part of the log than asked");
      long n = 0;
      for (int i = 0; i < logs.length(); ++i) {
        const ZtLog* l = logs.get(i);
        if (!l || l->data().length() <= 0) continue;
        out.clear();
        output->take(l->data().value(), static_cast<size_t>(l->data().length()), out);
        std::fwrite(out.data(), 1, out.size(), g_out);
        n += l->data().length();
      }
      if (flushOutput() != 0) return 1;
      at += n;
      if (n < kItemPart) break;
    }
    const std::string more = output->now(ended);
    std::fwrite(more.data(), 1, more.size(), g_out);
    if (flushOutput() != 0) return 1;
    if (ended) return 0;
    waitWatchingOutput(static_cast<int>(every * 1000));
  }
}

int cmdLog(const std::string& text, bool err, bool follow, double every, bool full) {
  LogSource src;
  if (!logSource(text, src)) return usageError("log: not ID, ID.SUB or ID:ITEM: " + text);
  // The farm answers an empty log for what it does not know: a job, an
  // instance or an item that is not there is named.
  ZtJob job;
  if (!getJob("log " + text, src.job, job)) return 1;
  if (!src.item.empty()) {
    bool known = false;
    for (int i = 0; i < job.agenda().length() && !known; ++i)
      known = job.agenda().get(i) && job.agenda().get(i)->name().str() == src.item;
    if (!known) return usageError("log " + text + ": job " + std::to_string(src.job) + " has no item " + src.item);
  } else if (src.sub >= 0) {
    bool known = false;
    for (int i = 0; i < job.subjobs().length() && !known; ++i)
      known = job.subjobs().get(i) && job.subjobs().get(i)->id() == src.sub;
    if (!known)
      return usageError("log " + text + ": job " + std::to_string(src.job) + " has no instance " +
                        std::to_string(src.sub));
  }
  if (!src.item.empty() && !full) return showItem(text, src, err, follow, every);
  if (follow) return followLog(text, src, err, every);
  return showLog(text, src, job, err);
}

}  // namespace

void registerLog(CLI::App& app, const Options&, std::vector<Registered>& out) {
  struct LogArgs {
    std::string id;
    bool stderrLog = false;
    bool follow = false;
    double every = 0.5;
    bool full = false;
  };
  auto a = std::make_shared<LogArgs>();
  auto* log = app.add_subcommand("log", "a job's standard output (or error); of one work item, its command's output alone\n  example: zt log 12 --stderr; zt log 12:3; zt log -f 12");
  log->add_option("ID", a->id, "job id (ID.SUB for one process, ID:ITEM for one work item)")->required();
  log->add_flag("--stderr", a->stderrLog, "standard error instead");
  log->add_flag("-f,--follow", a->follow, "show what comes until the job (or item) has ended");
  log->add_option("--every", a->every, "seconds between looks when following")->capture_default_str()->check(CLI::Range(0.05, 3600.0));
  log->add_flag("--full", a->full,
                "ID:ITEM: the item's whole part of the log, the job process's lines around its output too");
  out.push_back({log, [a] { return cmdLog(a->id, a->stderrLog, a->follow, a->every, a->full); }});
}

}  // namespace zt_cli
