#ifndef FARM_INTERNAL_H
#define FARM_INTERNAL_H

// What Farm's source files share: a job as ztfarm keeps it, and small
// helpers.  Not for use outside farm/.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Farm.h"
#include "FarmJob.h"
#include "common/farm/ZtLog.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessage.h"
#include "common/values/ZtTime.h"

// The answer of a listing: a job list (record type 5) whose binary form is
// the one a ZtJobList of the same jobs packs into, built from the jobs'
// packed records (copied, never decoded or rebuilt).  It is only sent:
// reading it back gives a ZtJobList.
class FarmJobListing : public ZtPack {
 public:
  FarmJobListing() { secure(true); }  // the jobs' passwords travel in it
  explicit FarmJobListing(const std::vector<const Farm::FarmJob*>& jobs);
  // The same, where the jobs for which whole answers false go without
  // their password and environment (FarmDoor.cpp).
  FarmJobListing(const std::vector<const Farm::FarmJob*>& jobs,
                 const std::function<bool(const Farm::FarmJob&)>& whole);
  ~FarmJobListing() override;
  FarmJobListing(const FarmJobListing&) = delete;
  FarmJobListing& operator=(const FarmJobListing&) = delete;
  int type() const override { return ZtType::JobList; }
  const char* typeXML() const override { return ZtTypeXML::JobList; }
  void add(const Farm::FarmJob& job);
  void addWithoutSecrets(const Farm::FarmJob& job);
  int length() const { return m_count; }
  void encode() override;
  void decode() override {}
  // The XML form of the same list: each job decoded and written as a
  // ZtJobList writes it.
  void encodeXML() override;
  void decodeXML() override {}

 private:
  std::vector<char> m_elements;
  int m_count = 0;
};

// The answer of a large submission: a job list (record type 5) whose
// binary form is the one a ZtJobList of the entered jobs, items and all,
// packs into.  A job is held without its items, and the items as they
// were packed for the store, so that they are neither copied as records
// for the answer nor encoded a second time.  It is only sent: reading it
// back gives a ZtJobList.
class FarmSubmitted : public ZtPack {
 public:
  FarmSubmitted() { secure(true); }  // the jobs' passwords travel in it
  ~FarmSubmitted() override;
  FarmSubmitted(const FarmSubmitted&) = delete;
  FarmSubmitted& operator=(const FarmSubmitted&) = delete;
  int type() const override { return ZtType::JobList; }
  const char* typeXML() const override { return ZtTypeXML::JobList; }
  // A job as entered.  With items (taken), the job holds none of its own
  // and those are its agenda; without, it is sent as it is.
  void add(std::unique_ptr<ZtJob> job, Farm::ItemElements* items = nullptr);
  int length() const { return static_cast<int>(m_entries.size()); }
  const ZtJob& job(int i) const { return *m_entries[static_cast<size_t>(i)].job; }
  // The items the answer carries for job i.
  int itemCount(int i) const;
  void encode() override;
  void decode() override {}
  // The XML form, and a dump's masked form, of the same list: each job
  // with its items decoded, written as a ZtJobList writes it.
  void encodeXML() override;
  void decodeXML() override {}
  ZtPack* _maskedCopy() const override;

 private:
  struct Entry {
    std::unique_ptr<ZtJob> job;
    Farm::ItemElements items;
    bool packedItems = false;
  };
  // The job's element with its packed items as its agenda; false (and
  // nothing written) when its own encoding has no empty agenda to put
  // them in.
  bool storeWithItems(Entry& e);
  // A whole copy of the job, its items decoded.
  std::unique_ptr<ZtJob> whole(const Entry& e) const;
  std::vector<Entry> m_entries;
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
inline int runOrder(const Farm::FarmJob& job) { return job.priority() < 0 ? kNoPriority : job.priority(); }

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
