#include "Cli.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWork.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"

namespace zt_cli {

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

}  // namespace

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
                int statusColumn) {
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
