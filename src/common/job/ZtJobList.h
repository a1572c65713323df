#ifndef ZT_JOB_LIST_H
#define ZT_JOB_LIST_H

#include "utils/record/ZtList.h"

class ZtJob;

// An ordered list of owned jobs (type 5, XML "job_list"): the form in which
// jobs are submitted and queries return them.  A job's child jobs are held
// in one, too.  Binary form: the count under tag 1, then each job as a
// nested record (type 1) under tag 10; XML: one "item" element per job.
class ZtJobList : public ZtList<ZtJob> {
 public:
  ZtJobList();
  ZtJobList(const ZtJobList& o);
  ZtJobList& operator=(const ZtJobList& o);
  ~ZtJobList() override;

  ZT_RECORD(JobList)
};

// The element class, for users of the list (the job holds a list itself).
#include "common/job/ZtJob.h"

#endif
