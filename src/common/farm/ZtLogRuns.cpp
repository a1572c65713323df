// Where work items' parts of a log lie, found as it grows (ZtLogRuns.h).
#include "common/farm/ZtLogRuns.h"

#include <string.h>

#include <algorithm>

#include "common/farm/ZtLog.h"

namespace {

// The bytes of a marked line held from its mark on; a longer line is read
// again when it ends.
constexpr size_t kHeldMarked = 64 * 1024;

}  // namespace

void ZtLogRuns::clear() {
  m_taken = 0;
  m_lineStart = 0;
  m_markAt = -1;
  m_marked.clear();
  m_markedWhole = true;
  m_carry.clear();
  m_from.clear();
  m_runsOf.clear();
}

void ZtLogRuns::take(const char* bytes, size_t n, const Reread& reread) {
  if (n == 0) return;
  const char* b = bytes;
  const long long base = m_taken;
  const size_t keep = kZtGotWorkMarkLength - 1;
  size_t pos = 0;
  size_t holdFrom = 0;  // the next byte of a marked line to hold
  if (m_markAt < 0 && !m_carry.empty()) {
    // A mark that begins in the last bytes of the piece before and ends
    // here (it holds no line end: the line's start counts it already).
    std::string join = m_carry;
    join.append(b, std::min(n, keep));
    const char* mark = static_cast<const char*>(memmem(join.data(), join.size(), kZtGotWorkMark, kZtGotWorkMarkLength));
    const size_t at = mark ? static_cast<size_t>(mark - join.data()) : join.size();
    if (at < m_carry.size()) {
      m_markAt = base - static_cast<long long>(m_carry.size() - at);
      m_marked.assign(m_carry, at, std::string::npos);
      m_markedWhole = true;
    }
  }
  for (;;) {
    if (m_markAt >= 0) {
      // A marked line: held until it ends, then judged.
      const char* lf = static_cast<const char*>(memchr(b + pos, '\n', n - pos));
      const size_t end = lf ? static_cast<size_t>(lf - b) + 1 : n;
      if (m_markedWhole) {
        if (m_marked.size() + (end - holdFrom) <= kHeldMarked) {
          m_marked.append(b + holdFrom, end - holdFrom);
        } else {
          m_markedWhole = false;
          m_marked.clear();
          m_marked.shrink_to_fit();
        }
      }
      if (!lf) break;
      lineEnded(base + static_cast<long long>(end), reread);
      pos = holdFrom = end;
      continue;
    }
    // The next mark, and the line it stands in.
    const char* mark = static_cast<const char*>(memmem(b + pos, n - pos, kZtGotWorkMark, kZtGotWorkMarkLength));
    const size_t until = mark ? static_cast<size_t>(mark - b) : n;
    if (until > pos) {
      const char* lf = static_cast<const char*>(memrchr(b + pos, '\n', until - pos));
      if (lf) m_lineStart = base + (lf - b) + 1;
    }
    if (!mark) break;
    m_markAt = base + static_cast<long long>(until);
    m_marked.clear();
    m_markedWhole = true;
    pos = holdFrom = until;
  }
  m_taken += static_cast<long long>(n);
  if (n >= keep) {
    m_carry.assign(b + n - keep, keep);
  } else {
    m_carry.append(b, n);
    if (m_carry.size() > keep) m_carry.erase(0, m_carry.size() - keep);
  }
}

bool ZtLogRuns::judge(long long end, const Reread& reread, std::string& work) const {
  ZtString name;
  bool got = false;
  if (m_markedWhole) {
    got = zt_log_got_work(m_marked.data(), m_marked.size(), name);
  } else {
    std::string text;
    got = reread && reread(m_markAt, end, text) && zt_log_got_work(text.data(), text.size(), name);
  }
  if (got) work = name.str();
  return got;
}

void ZtLogRuns::lineEnded(long long end, const Reread& reread) {
  std::string work;
  if (judge(end, reread, work)) {
    auto at = m_runsOf.try_emplace(std::move(work)).first;
    at->second.push_back(m_from.size());
    m_from.push_back(m_lineStart);
  }
  m_lineStart = end;
  m_markAt = -1;
  m_marked.clear();
  m_markedWhole = true;
}

ZtLogRuns::Extents ZtLogRuns::part(const std::string& work, const Reread& reread) const {
  // The last line as it stands: a "got work:" line already opens a run.
  std::string tailWork;
  const bool tailOpens = m_markAt >= 0 && judge(m_taken, reread, tailWork);
  const long long lastEnd = tailOpens ? m_lineStart : m_taken;
  Extents out;
  auto add = [&out](long long from, long long to) {
    if (to <= from) return;
    if (!out.empty() && out.back().second == from)
      out.back().second = to;
    else
      out.emplace_back(from, to);
  };
  auto runs = m_runsOf.find(work);
  if (runs != m_runsOf.end())
    for (size_t i : runs->second) add(m_from[i], i + 1 < m_from.size() ? m_from[i + 1] : lastEnd);
  if (tailOpens && tailWork == work) add(m_lineStart, m_taken);
  return out;
}

long long ZtLogRuns::length(const Extents& part) {
  long long n = 0;
  for (const auto& e : part) n += e.second - e.first;
  return n;
}
