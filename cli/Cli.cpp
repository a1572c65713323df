#include "Cli.h"

#include <errno.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <wchar.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <streambuf>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/farm/ZtItemLog.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWork.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtDebug.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"

namespace zt_cli {

// What zt prints.  The library's own lines never reach it: its debug
// stream writes to debugLines() (standard error), and what a few calls print
// to standard output themselves goes to standard error as well, so that
// standard output holds only zt's answer (a JSON document stays one
// document).
FILE* g_out = stdout;

namespace {

// The library's debug messages, passed on whole to standard error through
// the library's filter (a connect that the peer refused at once is not
// said to have timed out).
void toStandardError(const ZtString& message, void*) {
  std::fwrite(message.value(), 1, static_cast<size_t>(message.length()), stderr);
  std::fflush(stderr);
}

ZtDebugFilter& debugLines() {
  static ZtDebugFilter* lines = new ZtDebugFilter(toStandardError, nullptr);  // outlives every static's last line
  return *lines;
}

void flushDebugLines() { debugLines().flush(); }

}  // namespace

void separateOutput() {
  zt_debug_sink(ZtDebugFilter::sink, &debugLines());
  std::atexit(flushDebugLines);
  std::fflush(stdout);
  const int fd = dup(1);
  if (fd < 0) return;
  FILE* f = fdopen(fd, "w");
  if (!f) return;
  dup2(2, 1);
  g_out = f;
}

namespace {

// Whether the reader of standard output has gone: a pipe whose reading end
// is closed reports an error, a terminal hung up or a socket shut down a
// hang-up, even when nothing is asked of them.  Files never do.
bool readerGone(int timeoutMs) {
  pollfd p{fileno(g_out), 0, 0};
  const int ready = poll(&p, 1, timeoutMs);
  return ready > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

[[noreturn]] void endAsAFilter() {
  flushDebugLines();
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

}  // namespace

int flushOutput() {
  static bool said = false;
  errno = 0;
  if (std::fflush(g_out) == 0 && !std::ferror(g_out)) return 0;
  const int e = errno;
  if (e == EPIPE || readerGone(0)) endAsAFilter();
  if (!said) {
    flushDebugLines();
    std::fprintf(stderr, "zt: standard output: %s\n", e != 0 ? strerror(e) : "not written");
    said = true;
  }
  return 1;
}

void waitWatchingOutput(int ms) {
  if (readerGone(ms < 0 ? 0 : ms)) endAsAFilter();
}

// One line on standard error: what failed, then the library's error.  Some
// calls fail without setting one: when the supervisor was not reached, and
// when it refused the request (the refusal carries no error for them).
int fail(const std::string& what) {
  flushDebugLines();
  // A refusal, whether the call reads it or not, is said as the refusal
  // rule has it, with the reason the farm gave.
  const ZtError& e = ztrefused() ? ztrefusal() : zterror();
  if (e.integervalue() < 0)
    std::fprintf(stderr, "zt: %s: the supervisor was not reached, or refused without a reason\n",
                 what.c_str());
  else
    std::fprintf(stderr, "zt: %s: %s (error %d)\n", what.c_str(), e.detailed().value(), e.integervalue());
  return 1;
}

int usageError(const std::string& what) {
  flushDebugLines();
  std::fprintf(stderr, "zt: %s\n", what.c_str());
  return 1;
}

// Clears the last error so that a failure without a reply is told apart.
void clearError() { zterror() = ZtError(); }

bool colour() { return isatty(fileno(g_out)) && std::getenv("NO_COLOR") == nullptr; }

// A job id text as the library reads it; false when it is none.
bool jobId(const std::string& text, ZtJobId& out) {
  if (text.empty() || text.find_first_not_of("0123456789.:") != std::string::npos) return false;
  out = ZtJobId(ZtString(text));
  return out.id() > 0;
}

Tally tally(const ZtJob& job) {
  Tally t;
  for (int i = 0; i < job.agenda().length(); ++i) {
    const ZtWork* w = job.agenda().get(i);
    if (!w) continue;
    ++t.total;
    const ZtStatus& s = w->status();
    // "none" and "saved" carry no active bit but have not run: waiting.
    if (s.complete() || s.warning())
      ++t.done;
    else if (s.failed() || s.killed())
      ++t.failed;
    else if (s.running())
      ++t.running;
    else
      ++t.waiting;
  }
  return t;
}

json workJson(const ZtWork& w) { return {{"name", w.name().str()}, {"status", w.status().value().str()}}; }

JobRow jobRow(const ZtJob& job) {
  JobRow r;
  r.id = job.id();
  r.name = job.name().str();
  r.user = job.user().str();
  r.status = job.status().value().str();
  r.priority = job.priority();
  r.items = tally(job);
  auto seconds = [](const ZtTime& t) { return t.value() == 0 ? 0LL : static_cast<long long>(t.unixvalue()); };
  r.submitted = seconds(job.timesubmit());
  r.started = seconds(job.timestart());
  long long firstStart = 0, lastEnd = 0;
  for (int i = 0; i < job.agenda().length(); ++i) {
    const ZtWork* w = job.agenda().get(i);
    if (!w) continue;
    const long long start = seconds(w->timestart()), end = seconds(w->timecomplete());
    if (start != 0 && (firstStart == 0 || start < firstStart)) firstStart = start;
    if (end > lastEnd) lastEnd = end;
  }
  if (r.started == 0) r.started = firstStart;
  if (job.status().done()) r.completed = seconds(job.timecomplete()) != 0 ? seconds(job.timecomplete()) : lastEnd;
  r.command = zt_job_command(job);
  r.reason = job.reason().str();
  return r;
}

namespace {

std::string localTime(long long seconds, const char* format) {
  if (seconds <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char buf[64];
  if (!localtime_r(&t, &local) || std::strftime(buf, sizeof buf, format, &local) == 0) return "-";
  return buf;
}

json secondsJson(long long seconds) { return seconds > 0 ? json(seconds) : json(nullptr); }

}  // namespace

std::string shortTime(long long seconds) { return localTime(seconds, "%m-%d %H:%M"); }
std::string longTime(long long seconds) { return localTime(seconds, "%Y-%m-%d %H:%M:%S"); }

json rowJson(const JobRow& r) {
  const Tally& t = r.items;
  json j = {{"id", r.id},
          {"name", r.name},
          {"user", r.user},
          {"status", r.status},
          {"priority", r.priority},
          {"items_total", t.total},
          {"items_waiting", t.waiting},
          {"items_running", t.running},
          {"items_done", t.done},
          {"items_failed", t.failed},
          {"submitted", secondsJson(r.submitted)},
          {"started", secondsJson(r.started)},
          {"completed", secondsJson(r.completed)},
          {"command", r.command}};
  if (!r.reason.empty()) j["reason"] = r.reason;
  return j;
}

json jobJson(const ZtJob& job, bool items) {
  json j = rowJson(jobRow(job));
  if (items) {
    json list = json::array();
    for (int i = 0; i < job.agenda().length(); ++i) {
      const ZtWork* w = job.agenda().get(i);
      if (!w) continue;
      list.push_back(workJson(*w));
    }
    j["items"] = list;
  }
  return j;
}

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

namespace {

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

// One character of UTF-8 text at s[at...]: its bytes and its code point
// (a byte that starts no character stands for itself).
size_t nextChar(const std::string& s, size_t at, wchar_t& ch) {
  const unsigned char c = static_cast<unsigned char>(s[at]);
  const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (len == 1 || at + len > s.size()) {
    ch = c;
    return 1;
  }
  unsigned long v = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    const unsigned char k = static_cast<unsigned char>(s[at + i]);
    if ((k & 0xC0) != 0x80) {
      ch = c;
      return 1;
    }
    v = (v << 6) | (k & 0x3F);
  }
  ch = static_cast<wchar_t>(v);
  return len;
}

// Columns a character takes on a terminal: 2 for wide (CJK) ones, 0 for
// combining marks, 1 for the rest.  wcwidth() answers from the character
// tables of a UTF-8 locale, whatever locale the user's environment names.
int charColumns(wchar_t ch) {
  if (ch < 0x80) return 1;
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return 1;
  const locale_t before = uselocale(utf8);
  const int w = wcwidth(ch);
  uselocale(before);
  return w < 0 ? 1 : w;
}

}  // namespace

size_t columns(const std::string& s) {
  size_t n = 0;
  wchar_t ch = 0;
  for (size_t i = 0; i < s.size(); i += nextChar(s, i, ch)) {
    nextChar(s, i, ch);
    n += static_cast<size_t>(charColumns(ch));
  }
  return n;
}

std::string cut(const std::string& s, size_t n) {
  if (columns(s) <= n) return s;
  const size_t keep = n > 3 ? n - 3 : 0;
  size_t used = 0, end = 0;
  wchar_t ch = 0;
  while (end < s.size()) {
    const size_t len = nextChar(s, end, ch);
    const size_t w = static_cast<size_t>(charColumns(ch));
    if (used + w > keep) break;
    used += w;
    end += len;
  }
  return s.substr(0, end) + std::string(n > 3 ? 3 : n, '.');
}

namespace {

}  // namespace

const char* statusColour(const std::string& status) {
  if (!colour()) return "";
  if (status == "complete") return "\033[32m";
  if (status == "failed" || status == "killed") return "\033[31m";
  if (status == "running") return "\033[33m";
  return "";
}

void printTable(const std::vector<std::string>& fullHead, const std::vector<std::vector<std::string>>& fullRows,
                int statusColumn, const std::vector<size_t>& dropOrder) {
  constexpr size_t kNarrowest = 6;
  std::vector<size_t> keep(fullHead.size());
  for (size_t c = 0; c < keep.size(); ++c) keep[c] = c;
  auto widths = [&] {
    std::vector<size_t> width;
    for (size_t k : keep) {
      size_t w = columns(fullHead[k]);
      for (const auto& r : fullRows)
        if (k < r.size()) w = std::max(w, columns(r[k]));
      width.push_back(w);
    }
    return width;
  };
  auto sum = [](const std::vector<size_t>& w, size_t most) {
    size_t t = w.empty() ? 0 : 2 * (w.size() - 1);
    for (size_t x : w) t += std::min(x, most);
    return t;
  };
  std::vector<size_t> width = widths();
  const int screen = terminalWidth();
  const size_t limit = screen > 0 ? static_cast<size_t>(screen) : 0;
  // Columns that cannot fit even cut to the narrowest go, in dropOrder.
  for (size_t d = 0; limit > 0 && d < dropOrder.size() && sum(width, kNarrowest) > limit; ++d) {
    const auto at = std::find(keep.begin(), keep.end(), dropOrder[d]);
    if (at == keep.end()) continue;
    keep.erase(at);
    width = widths();
  }
  const size_t n = keep.size();
  if (limit > 0 && n > 0) {
    auto total = [&] { return sum(width, static_cast<size_t>(-1)); };
    if (total() > limit) width[n - 1] = std::max(kNarrowest, width[n - 1] - std::min(width[n - 1], total() - limit));
    for (int guard = 0; total() > limit && guard < 100000; ++guard) {
      size_t widest = 0;
      for (size_t c = 1; c < n; ++c)
        if (width[c] > width[widest]) widest = c;
      if (width[widest] <= kNarrowest) break;
      --width[widest];
    }
  }
  // Asked once, not per row: the terminal does not change meanwhile.
  const bool painted = statusColumn >= 0 && colour();
  auto line = [&](const std::vector<std::string>& cells, bool isHead) {
    std::string out;
    for (size_t c = 0; c < n; ++c) {
      const size_t k = keep[c];
      const std::string cell = cut(k < cells.size() ? cells[k] : std::string(), width[c]);
      const char* on = painted && !isHead && static_cast<int>(k) == statusColumn ? statusColour(cell) : "";
      out += on;
      out += cell;
      if (*on) out += "\033[0m";
      if (c + 1 < n) out += std::string(width[c] - std::min(width[c], columns(cell)) + 2, ' ');
    }
    std::fprintf(g_out, "%s\n", out.c_str());
  };
  line(fullHead, true);
  for (const auto& r : fullRows) line(r, false);
}

std::string timeText(const ZtTime& t) { return t.value() == 0 ? "-" : t.ascii().str(); }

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

}  // namespace zt_cli
