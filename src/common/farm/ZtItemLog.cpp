// The command's own output in a work item's part of a log (see ZtItemLog.h).
#include "common/farm/ZtItemLog.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/job/ZtJob.h"
#include "utils/config/ZtPackage.h"

// Apart from the other files compiled in the same batch.
namespace zt_item_log {
namespace {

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

// Whether a debug mark "[date] host[pid]: " begins at `at` of text, within
// its line.
bool markBegins(const std::string& text, size_t at) {
  size_t i = at;
  if (i >= text.size() || text[i] != '[') return false;
  for (++i; i < text.size() && text[i] != ']'; ++i)
    if (text[i] == '[' || text[i] == '\n') return false;
  if (i + 1 >= text.size() || text[i + 1] != ' ') return false;
  i += 2;
  const size_t host = i;
  while (i < text.size() && text[i] != '[' && text[i] != ']' && text[i] != ' ' && text[i] != '\n') ++i;
  if (i == host || i >= text.size() || text[i] != '[') return false;
  const size_t pid = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > pid && text.compare(i, 3, "]: ") == 0;
}

// Cuts the last line when it is the library's own: a debug line (glued,
// perhaps, to output that did not end its line) or the line the library
// writes when a peer it tells of the item cannot be reached.  True when it
// did.
bool cutLibraryLine(std::string& text) {
  if (text.empty()) return false;
  const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t lineStart = end == 0 ? 0 : (text.rfind('\n', end - 1) == std::string::npos ? 0 : text.rfind('\n', end - 1) + 1);
  for (size_t at = text.find('[', lineStart); at != std::string::npos && at < end; at = text.find('[', at + 1))
    if (markBegins(text, at)) {
      text.erase(at);
      return true;
    }
  static const std::string unreachable = "ERROR: unable to establish tcp connection with ";
  const size_t at = text.rfind(unreachable);
  if (at != std::string::npos && at >= lineStart && at < end) {
    text.erase(at);
    return true;
  }
  return false;
}

}  // namespace
}  // namespace zt_item_log

namespace zt_item_log {
namespace {

// What follows a run's opening line: its closing lines cut, and of an item
// still running only whole lines that are not the library's.
void closeOutput(std::string& out, bool err, bool ended) {
  if (!err) {
    // Its ending lines, glued to output that did not end its line too.
    for (bool cut = true; cut;) {
      cut = false;
      for (const char* key : {"]: requesting work for: ", "]: complete notification - ", "]: reporting status on work for: "})
        if (cutLastLine(out, key + 1, true)) cut = true;
      // A worker that cannot be told of the item's end leaves its lines too.
      if (cutLibraryLine(out)) cut = true;
    }
    const std::string done = "INFO: execution successful.\n";
    if (out.size() >= done.size() && out.compare(out.size() - done.size(), done.size(), done) == 0)
      out.erase(out.size() - done.size());
  } else {
    for (bool cut = true; cut;) {
      cut = false;
      for (const char* key : {"requesting work for: ", "complete notification - ", "ERROR: non-zero child exit status: ",
                              "ERROR: child terminated by a signal(",
                              "ERROR: unable to contact worker."})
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
}

}  // namespace
}  // namespace zt_item_log

std::string zt_item_output(const std::string& part, const std::string& command, bool err, bool ended) {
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
  } else {
    out = part;
    const std::string opens = "got work: ";
    // An item run again by the same job process has a part per run: the
    // last one is its output.
    const size_t again = out.rfind("\n" + opens);
    if (again != std::string::npos) out.erase(0, again + 1);
    if (out.compare(0, opens.size(), opens) == 0) {
      const size_t newline = out.find('\n');
      out.erase(0, newline == std::string::npos ? out.size() : newline + 1);
    }
  }
  zt_item_log::closeOutput(out, err, ended);
  return out;
}

std::string zt_job_command(const ZtJob& job) {
  std::unique_ptr<ZtPackage> p(job.package());
  for (int i = 0; p && i < p->length(); ++i) {
    const ZtPackage* child = p->get(i);
    if (child && child->name() == ZtString("cmdline")) return child->value().str();
  }
  return std::string();
}

ZtItemOutput::ZtItemOutput(const std::string& command, bool err, size_t held)
    : m_err(err), m_held(held), m_carry("\n"), m_started(err) {
  // The part's start counts as a line's start: the line end before it is
  // the carry's, never output.
  m_marker = err ? std::string("\ngot work: ") : "\nCOMMAND: " + command + "\n";
}

void ZtItemOutput::append(const char* bytes, size_t n) {
  if (m_skipLine) {
    const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', n));
    if (!newline) return;
    m_skipLine = false;
    n -= static_cast<size_t>(newline + 1 - bytes);
    bytes = newline + 1;
  }
  m_tail.append(bytes, n);
  m_runBytes += n;
}

std::string ZtItemOutput::take(const char* bytes, size_t n) {
  std::string out;
  take(bytes, n, out);
  return out;
}

void ZtItemOutput::take(const char* bytes, size_t n, std::string& out) {
  // The last run that begins in these bytes: where the output after the
  // last marker that ends in them begins (a marker cannot lie wholly in
  // the carry, which is shorter than it).  Markers are looked for with
  // memmem, which skips: a line start is no place to stop at.
  const size_t keep = m_marker.size() - 1;
  const size_t none = static_cast<size_t>(-1);
  size_t after = none;
  std::string join = m_carry;
  join.append(bytes, std::min(n, keep));
  for (size_t at = join.find(m_marker); at != std::string::npos && at < m_carry.size();
       at = join.find(m_marker, at + 1))
    after = at + m_marker.size() - m_carry.size();
  for (const char* p = bytes; p < bytes + n; ++p) {
    p = static_cast<const char*>(memmem(p, static_cast<size_t>(bytes + n - p), m_marker.data(), m_marker.size()));
    if (!p) break;
    after = static_cast<size_t>(p - bytes) + m_marker.size();
  }
  if (after != none) {
    m_tail.clear();
    m_shown = 0;
    m_runBytes = 0;
    m_started = true;
    ++m_runs;
    // On standard error the opening line is "got work: ..." to its end.
    m_skipLine = m_err;
    append(bytes + after, n - after);
  } else if (m_started) {
    append(bytes, n);
  }
  if (n >= keep) {
    m_carry.assign(bytes + n - keep, keep);
  } else {
    m_carry.append(bytes, n);
    if (m_carry.size() > keep) m_carry.erase(0, m_carry.size() - keep);
  }
  flush(out);
}

void ZtItemOutput::flush(std::string& out) {
  if (m_tail.size() <= m_held) return;
  const size_t certain = m_tail.size() - m_held;
  if (certain > m_shown) out.append(m_tail, m_shown, certain - m_shown);
  m_shown = certain > m_shown ? 0 : m_shown - certain;
  m_tail.erase(0, certain);
}

std::string ZtItemOutput::now(bool ended) {
  if (!m_started) return std::string();
  // What is held is the end of the run's output: its closing lines are cut
  // as in the whole part.
  std::string out = m_tail;
  zt_item_log::closeOutput(out, m_err, ended);
  if (out.size() <= m_shown) return std::string();
  std::string more = out.substr(m_shown);
  m_shown = out.size();
  return more;
}
