#ifndef ZT_JOB_BRIEF_LIST_H
#define ZT_JOB_BRIEF_LIST_H

#include <functional>
#include <memory>

#include "common/job/ZtJobList.h"

// A reader of a job list's binary form (type 5) for listings, which show a
// few fields of many jobs: it holds no jobs.  Each job of the list is read
// into one job it keeps and reuses, and only the items of the rows a
// listing shows (id, priority, user, name, status, the submit, start and
// end times, the data that holds the command, the agenda, and the reason
// a job waits or failed; their
// tags taken from ZtJob's own field table) are decoded; every other item
// is passed over as an item no row takes.  The job is then handed to the
// sink, which may read it until it returns; its other fields keep their
// start values.
//
// The sink sees the same jobs, in the same order, with those fields as
// ZtJobList's decoding would give them, damaged input included: an
// element under another tag or kind, or one cut short, is a job at its
// start values, and an element of another record type is one too and
// ends the list.
//
// Decoding binary only (its type lets a message's content be read into
// it, see ZtContentInto); the XML form and encoding are the job
// list's, over the jobs it holds (none, unless pushed).
class ZtJobBriefList : public ZtJobList {
 public:
  using Sink = std::function<void(const ZtJob&)>;
  explicit ZtJobBriefList(Sink sink);
  ZtJobBriefList(const ZtJobBriefList&) = delete;
  ZtJobBriefList& operator=(const ZtJobBriefList&) = delete;
  ~ZtJobBriefList() override;

  void decode() override;

  // True for the tags of the rows the listing reads (ZtJob's tags).
  static bool read(int tag);

  // Jobs handed to the sink since construction.
  int count() const { return m_count; }
  // Set by the query that reads into the list (ztjobinfobrief): whether
  // the jobs handed to the sink are its answer.
  bool listed() const { return m_listed; }
  void listed(bool v) { m_listed = v; }

  // The job a listing reads: decodes only the items of read() tags.
  class Job;

 private:
  Sink m_sink;
  std::unique_ptr<Job> m_job;
  int m_count = 0;
  bool m_listed = false;
};

class ZtJobBriefList::Job final : public ZtJob {
 public:
  // Sets the fields the listing reads back to their start values.
  void reset();
  void _decodeItems() override;
};

#endif
