#ifndef ZT_JOB_LINK_LIST_H
#define ZT_JOB_LINK_LIST_H

#include "common/job/ZtJobLink.h"
#include "utils/record/ZtList.h"

// The links of a job graph in order (record type 112, XML
// "job_link_list"): the count under tag 1, one nested link per element
// under tag 10 in list order; XML: one "item" element each.  Clearing or
// destroying the list deletes its links.
class ZtJobLinkList : public ZtList<ZtJobLink> {
 public:
  ZtJobLinkList();
  ZtJobLinkList(const ZtJobLinkList& o);
  ZtJobLinkList& operator=(const ZtJobLinkList& o);
  ~ZtJobLinkList() override;

  ZT_RECORD(JobLinkList)
};

#endif
