#ifndef ZT_JOB_ID_LIST_H
#define ZT_JOB_ID_LIST_H

#include "common/job/ZtJobId.h"
#include "utils/record/ZtList.h"

// Job identifiers in order (record type 18, XML "job_id_list"): the count
// under tag 1, one nested record per element under tag 10 in list order; XML:
// one "item" element each. Clearing or destroying the list deletes its
// elements.
class ZtJobIdList : public ZtList<ZtJobId> {
 public:
  ZtJobIdList();
  ZtJobIdList(const ZtJobIdList& o);
  ZtJobIdList& operator=(const ZtJobIdList& o);
  ~ZtJobIdList() override;

  int type() const override;             // 18
  const char* typeXML() const override;  // "job_id_list"
};

#endif
