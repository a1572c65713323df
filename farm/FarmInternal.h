#ifndef FARM_INTERNAL_H
#define FARM_INTERNAL_H

// What Farm's source files share: a job as ztfarm keeps it, and small
// helpers.  Not for use outside farm/.

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Farm.h"
#include "common/farm/ZtLog.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessage.h"
#include "common/values/ZtTime.h"

struct Farm::FarmJob {
  std::unique_ptr<ZtJob> job;
  int nextSub = 0;
  int live = 0;              // job processes running
  // What the job waits for: its dependency with every job named by id
  // (see resolveDependency); null when it waits for nothing.
  std::unique_ptr<Dependency> waits;
  int badStarts = 0;         // job processes in a row that failed before taking work
  bool held = false;         // blocked by request: only unblock starts it again
};

namespace farm {

inline void logLine(const std::string& line) {
  ZtTime now;
  now.setToLocalClock();
  std::fprintf(stderr, "[%s] %s\n", now.ascii().value(), line.c_str());
  std::fflush(stderr);
}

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

// The content of request as a T, or null when it carries another record.
template <class T>
T* contentAs(ZtMessage& request) {
  return dynamic_cast<T*>(request.content());
}

// Jobs run in the order of their priority, the smallest number first; a job
// without one (negative) comes after every job with one.
constexpr int kNoPriority = 9999;
inline int runOrder(const ZtJob& job) { return job.priority() < 0 ? kNoPriority : job.priority(); }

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

}  // namespace farm

#endif
