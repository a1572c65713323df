// zt log: what a job's processes, one process or one work item wrote.
#include "Cli.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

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
#include "utils/config/ZtPackage.h"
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

// --- a work item's own output
//
// A work item's part of a log runs from the job process's "got work:" line
// to the next item's.  Around the command's output it holds the library's
// lines: on standard output the job process's debug lines ("[date]
// host[pid]: ..."), "INFO: Using shell: ...", "COMMAND: <the command>"
// before it and "INFO: execution successful." after it; on standard error
// "got work: ..." before it and "ERROR: non-zero child exit status: N" and
// "requesting work for: ..." after it.  What stands between them is the
// command's own.

std::string logText(const ZtLogList& logs) {
  std::string out;
  for (int i = 0; i < logs.length(); ++i)
    if (const ZtLog* l = logs.get(i)) out.append(l->data().value(), static_cast<size_t>(l->data().length()));
  return out;
}

std::string jobCommand(const ZtJob& job) {
  std::unique_ptr<ZtPackage> p(job.package());
  for (int i = 0; p && i < p->length(); ++i) {
    const ZtPackage* child = p->get(i);
    if (child && child->name() == ZtString("cmdline")) return str(child->value());
  }
  return std::string();
}

// Where the debug line that holds key at `at` begins: its "[date] host[pid]: "
// mark, which may follow output that did not end its line.  npos when the
// text before key is no such mark.
size_t markStart(const std::string& text, size_t at) {
  if (at == 0 || text[at - 1] != ']') return std::string::npos;
  const size_t pid = text.rfind('[', at - 1);
  if (pid == std::string::npos || pid < 2 || text.compare(pid - 2, 2, "] ") == 0) return std::string::npos;
  const size_t dateEnd = text.rfind("] ", pid);
  if (dateEnd == std::string::npos) return std::string::npos;
  const size_t date = text.rfind('[', dateEnd);
  if (date == std::string::npos || text.find('\n', date) < at) return std::string::npos;
  return date;
}

// Cuts what ends text from the last `key` on when that is the last line:
// true when it did.
bool cutLastLine(std::string& text, const std::string& key, bool debugMark) {
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return false;
  const size_t newline = text.find('\n', at);
  if (newline != std::string::npos && newline + 1 != text.size()) return false;
  size_t from = at;
  if (debugMark) {
    from = markStart(text, at);
    if (from == std::string::npos) return false;
  }
  text.erase(from);
  return true;
}

// The command's own output in an item's part of a log.  ended: the item
// has ended, so its part is whole; else a line that may be the library's
// last one is held back until it is known.
std::string itemOutput(const std::string& part, const std::string& command, bool err, bool ended) {
  std::string out;
  if (!err) {
    const std::string opens = "COMMAND: " + command + "\n";
    size_t at = part.rfind("\n" + opens);
    if (at != std::string::npos) {
      out = part.substr(at + 1 + opens.size());
    } else if (part.compare(0, opens.size(), opens) == 0) {
      out = part.substr(opens.size());
    } else {
      return std::string();  // the command has not started
    }
    // Its ending lines, glued to output that did not end its line too.
    for (bool cut = true; cut;) {
      cut = false;
      for (const char* key : {"]: requesting work for: ", "]: complete notification - ", "]: reporting status on work for: "})
        if (cutLastLine(out, key + 1, true)) cut = true;
    }
    const std::string done = "INFO: execution successful.\n";
    if (out.size() >= done.size() && out.compare(out.size() - done.size(), done.size(), done) == 0)
      out.erase(out.size() - done.size());
  } else {
    out = part;
    const std::string opens = "got work: ";
    if (out.compare(0, opens.size(), opens) == 0) {
      const size_t newline = out.find('\n');
      out.erase(0, newline == std::string::npos ? out.size() : newline + 1);
    }
    for (bool cut = true; cut;) {
      cut = false;
      for (const char* key : {"requesting work for: ", "complete notification - ", "ERROR: non-zero child exit status: ",
                              "ERROR: child terminated by a signal("})
        if (cutLastLine(out, key, false)) cut = true;
    }
  }
  if (!ended) {
    // Whole lines only, and not one that may be the library's.
    const size_t last = out.rfind('\n');
    out.erase(last == std::string::npos ? 0 : last + 1);
    const size_t before = out.empty() ? std::string::npos : out.rfind('\n', out.size() - 2);
    const std::string line = out.substr(before == std::string::npos ? 0 : before + 1);
    if (line.rfind("INFO: ", 0) == 0 || line.rfind("ERROR: ", 0) == 0 || line.rfind("requesting work for: ", 0) == 0 ||
        line.find("]: ") != std::string::npos)
      out.erase(before == std::string::npos ? 0 : before + 1);
  }
  return out;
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

// Whether the item has ended (its job too counts), from a fresh look.
bool itemEnded(const ZtJob& job, const std::string& item) {
  for (int i = 0; i < job.agenda().length(); ++i) {
    const ZtWork* w = job.agenda().get(i);
    if (w && str(w->name()) == item) return w->status().done() || job.status().done();
  }
  return job.status().done();
}

// An item's own output, shown as it comes (with follow, until the item has
// ended).
int showItem(const std::string& text, const LogSource& src, bool err, bool follow, double every) {
  size_t shown = 0;
  for (;;) {
    ZtJob job;
    if (!getJob("log " + text, src.job, job)) return 1;
    const bool ended = !follow || itemEnded(job, src.item);
    ZtLogList logs;
    if (!fetchLog(src, -1, err, 0, 0, logs)) return fail("log " + text);
    const std::string out = itemOutput(logText(logs), jobCommand(job), err, ended);
    // An item run again starts its part anew: what it writes now follows.
    if (out.size() < shown) shown = 0;
    if (out.size() > shown) {
      std::fwrite(out.data() + shown, 1, out.size() - shown, g_out);
      std::fflush(g_out);
      shown = out.size();
    }
    if (ended) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(every * 1000)));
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
      known = job.agenda().get(i) && str(job.agenda().get(i)->name()) == src.item;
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
  ZtLogList logs;
  if (!fetchLog(src, src.sub, err, 0, 0, logs)) return fail("log " + text);
  writeLogs(logs);
  return 0;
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
