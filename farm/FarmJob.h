#ifndef FARM_JOB_H
#define FARM_JOB_H

// A job as ztfarm keeps it, and what it waits for.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/job/ZtJob.h"
#include "common/job/ZtStatus.h"
#include "utils/base/ZtString.h"

class ZtExpression;

// A dependency as the scheduler evaluates it, again and again: job events
// by id and status word, "and" and "or"; what it cannot evaluate is never
// met.
struct JobDependency {
  enum Kind { Never, Event, And, Or } kind = Never;
  int job = 0;
  ZtString status;
  std::unique_ptr<JobDependency> a, b;

  // The text of a dependency's tree as the store keeps it, and the tree
  // read back from that text (null when there is none).
  static std::string text(const ZtExpression& tree);
  static std::unique_ptr<ZtExpression> stored(const std::string& text);
  // The tree as the scheduler evaluates it (depth: how deep it is nested).
  static std::unique_ptr<JobDependency> compile(const ZtExpression& tree, int depth);
};

// How JobBook::admit() treats a submitted job's items: taken and stored
// (Whole); taken, already stored by the staging of a large submission
// (Staged); left with the submitted job and not stored, for a trial of a
// change that is undone (Trial).
enum class AdmitItems { Whole, Staged, Trial };

// A job as ztfarm keeps it.  A job that runs nothing and has no callbacks
// of its own is held packed between rounds of the loop (compact()): the
// bytes of its record, the very bytes a listing answers with, and the few
// fields that the rounds read of every job (status, priority, label, user,
// reason, times, waiting items).  job() decodes it whole again for a
// transition or a request that reads the rest; it stays whole until the
// next compact(), which packs it anew when it may have changed.
struct FarmJob {
  // The jobs of a table that are held whole (JobTable::compact() looks at
  // these alone): a job is on it from the moment it is made whole until
  // packJobs() packs it.  A place left by a job destroyed meanwhile is
  // null.
  struct WholeJobs {
    std::vector<FarmJob*> jobs;
    unsigned added = 0;  // jobs made whole since the last packJobs()
  };

  explicit FarmJob(std::unique_ptr<ZtJob> whole) : m_whole(std::move(whole)) {}
  ~FarmJob();
  FarmJob(const FarmJob&) = delete;
  FarmJob& operator=(const FarmJob&) = delete;

  // The job whole, to read or change (packed anew at the next compact()).
  ZtJob& job() const;
  // The job whole, to read only.
  const ZtJob& view() const;
  // The job becomes stored, in place when it is whole (whoever holds it
  // keeps it).
  void replace(const ZtJob& stored);
  bool whole() const { return m_whole != nullptr; }
  // Moves whenever the job may have changed (job(), replace()), and no two
  // jobs ever made share a value: while it stays, the job is as a reader
  // that kept it saw it (the web monitor's look at what changed).
  unsigned long long edition() const { return m_edition; }

  // What every round reads, packed or whole.
  int id() const;
  int statusCode() const;
  ZtStatus status() const { return ZtStatus(statusCode()); }
  int priority() const;
  std::string label() const;
  std::string user() const;
  std::string reason() const;
  int timesubmit() const;
  int timecomplete() const;
  int pendingItems() const;
  int items() const;
  bool hasCallbacks() const;

  // Holds the job packed when it may be (no job process, no callbacks, at
  // most kPackedItems items, a record that packs); whether it is packed now.
  bool compact();
  // The list the job goes on whenever it is made whole (its table's).
  void wholeIn(WholeJobs* list);
  // compact() for every job on the list; those that stay whole stay on it.
  static void packJobs(WholeJobs& list);
  // A job with more items stays whole: decoding its items again for every
  // transition would cost more than they take whole.
  static constexpr int kPackedItems = 1000;
  // The packed record (version word and items) while packed; null when whole.
  const char* packed() const { return m_whole ? nullptr : m_bytes.get(); }
  int packedSize() const { return m_whole ? 0 : m_size; }
  // Appends the job as an element of a job list's binary form (the item
  // head, the record's type and length, its items): the packed bytes as
  // they are, or a whole job packed now.  False when it does not pack.
  bool appendElement(std::vector<char>& out) const;

  int nextSub = 0;
  int live = 0;              // job processes running
  // What the job waits for: its dependency with every job named by id
  // (see JobBook::resolveDependency); null when it waits for nothing.
  std::unique_ptr<JobDependency> waits;
  int badStarts = 0;         // job processes in a row that failed before taking work
  bool held = false;         // blocked by request: only unblock starts it again

 private:
  void releaseBytes();
  // Puts the job on its list when it is not there yet.
  void listWhole() const;
  static constexpr size_t kUnlisted = static_cast<size_t>(-1);
  WholeJobs* m_wholeList = nullptr;
  mutable size_t m_wholeAt = kUnlisted;
  mutable std::unique_ptr<ZtJob> m_whole;
  mutable bool m_changed = true;  // whole, and maybe changed since it was packed
  static unsigned long long s_editions;
  mutable unsigned long long m_edition = ++s_editions;
  int m_id = 0;
  // The packed record (it holds the job's password: wiped when let go).
  std::unique_ptr<char[]> m_bytes;
  int m_size = 0;
  // The fields every round reads, while packed.
  int m_status = 0;
  int m_priority = -1;
  int m_timesubmit = 0;
  int m_timecomplete = 0;
  int m_pending = 0;
  int m_items = 0;
  std::string m_label;
  std::string m_user;
  std::string m_reason;
};

#endif
