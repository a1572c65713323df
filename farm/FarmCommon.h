#ifndef FARM_COMMON_H
#define FARM_COMMON_H

// What every part of ztfarm uses alike: its log line, the clock, the job
// log folders, a request's content, the order of jobs, the binary form's
// words and the words of a dependency.  Not for use outside farm/.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/farm/ZtLog.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/values/ZtTime.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"

namespace farm {

inline void logLine(const std::string& line) {
  ZtTime now;
  now.setToLocalClock();
  std::fprintf(stderr, "[%s] %s\n", now.ascii().value(), line.c_str());
  std::fflush(stderr);
}

// A log line that a lasting condition brings again and again (a full data
// folder's error at every try to store a change): said the first time, then
// at most once a minute while it stays the same, with how many times it
// came since it was last said.  over() ends the condition: what was held
// back is counted, and the line given is said, when the line came at all.
class RepeatedLine {
 public:
  void say(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    const bool same = line == m_line;
    if (same && now - m_said < kEvery) {
      ++m_held;
      return;
    }
    if (!same) sayHeld();
    logLine(same && m_held > 0 ? line + held() : line);
    m_held = 0;
    m_line = line;
    m_said = now;
  }
  void over(const std::string& line) {
    if (m_line.empty()) return;
    sayHeld();
    logLine(line);
    m_line.clear();
  }

 private:
  static constexpr std::chrono::seconds kEvery{60};
  std::string held() const { return " (" + std::to_string(m_held) + " more time(s) since it was last said)"; }
  void sayHeld() {
    if (m_held > 0) logLine(m_line + held());
    m_held = 0;
  }
  std::string m_line;
  std::chrono::steady_clock::time_point m_said{};
  long m_held = 0;
};

inline ZtTime now() {
  ZtTime t;
  t.setToLocalClock();
  return t;
}

// The log folders of a job below logdir, where the library names them,
// owner-only (job logs hold what its commands print; the library's own
// ZtLog::jobbuilddir opens them to every user, for a farm of many users).
inline void makeJobLogDir(const std::string& logdir, int id) {
  const ZtString dir(logdir.c_str());
  for (const ZtString& level : {ZtLog::joblogdir(dir), ZtLog::joblogbasedir(dir, id), ZtLog::joblogdir(dir, id)}) {
    mkdir(level.value(), 0700);
    chmod(level.value(), 0700);
  }
}

// A new empty T made the message's content, which the message owns (and
// deletes with itself or with clear()); the record, to fill in.
template <class T>
T* newContent(ZtMessage& message) {
  auto owned = std::make_unique<T>();
  T* record = owned.get();
  message.content(std::move(owned));
  return record;
}

// An error answer (tag ZT_MSG_ERROR) whose text is why.
inline void answerError(ZtMessage& answer, const std::string& why) {
  answer.tag(ZT_MSG_ERROR);
  auto e = std::make_unique<ZtError>(ZtErr::Text);
  e->set(ZtString("ERROR"), ZtString(why));
  answer.content(std::move(e));
}

// The content of request as a T, or null when it carries another record.
template <class T>
T* contentAs(ZtMessage& request) {
  return dynamic_cast<T*>(request.content());
}

// Jobs run in the order of their priority, the smallest number first; a job
// without one (negative) comes after every job with one.
constexpr int kNoPriority = 9999;
// (A job record, or a job as the farm keeps it.)
template <class Job>
inline int runOrder(const Job& job) {
  return job.priority() < 0 ? kNoPriority : job.priority();
}

// A 32-bit value as a record's binary form writes it (most significant
// byte first).
inline void putInt32(char* at, uint32_t v) {
  at[0] = char(v >> 24);
  at[1] = char(v >> 16);
  at[2] = char(v >> 8);
  at[3] = char(v);
}

inline void appendInt32(std::vector<char>& out, uint32_t v) {
  char b[4];
  putInt32(b, v);
  out.insert(out.end(), b, b + 4);
}

// The 12-byte head of an element of a record list: tag 10, kind 4 (a
// nested record), the record's type, the length of its items.
inline void putElementHead(char* at, uint32_t type, uint32_t items) {
  putInt32(at, (10u << 16) | ZT_PACK_OBJECT);
  putInt32(at + 4, type);
  putInt32(at + 8, items);
}

inline void appendElementHead(std::vector<char>& out, uint32_t type, uint32_t items) {
  char b[12];
  putElementHead(b, type, items);
  out.insert(out.end(), b, b + 12);
}

inline int countStatus(const ZtJob& job, int code) {
  int n = 0;
  for (int i = 0; i < job.agenda().length(); ++i) {
    const ZtWork* w = job.agenda().get(i);
    if (w && w->status().integervalue() == code) ++n;
  }
  return n;
}


// The two conjunctions of a dependency expression.
inline bool isAnd(const ZtString& op) { return op == ZtString("and") || op == ZtString("&&"); }
inline bool isOr(const ZtString& op) { return op == ZtString("or") || op == ZtString("||"); }

// A job id as a label: 1 to 9 decimal digits.
inline bool digitsOnly(const std::string& s) {
  return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos;
}

// A word of decimal digits, however long: where a job is named, always
// an id (one of more than 9 digits names no job), never a label.
inline bool allDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace farm

#endif
