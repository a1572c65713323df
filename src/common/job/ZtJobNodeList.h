#ifndef ZT_JOB_NODE_LIST_H
#define ZT_JOB_NODE_LIST_H

#include "common/job/ZtJobNode.h"
#include "utils/record/ZtList.h"

// The nodes of a job graph in order (record type 115, XML
// "job_node_list"): the count under tag 1, one nested node per element
// under tag 10 in list order; XML: one "item" element each.  Clearing or
// destroying the list deletes its nodes (and their jobs).
class ZtJobNodeList : public ZtList<ZtJobNode> {
 public:
  ZtJobNodeList();
  ZtJobNodeList(const ZtJobNodeList& o);
  ZtJobNodeList& operator=(const ZtJobNodeList& o);
  ~ZtJobNodeList() override;

  ZT_RECORD(JobNodeList)
};

#endif
