#ifndef ZT_WORK_ID_LIST_H
#define ZT_WORK_ID_LIST_H

#include "common/job/ZtWorkId.h"
#include "utils/record/ZtList.h"

// Work identifiers in order (record type 60, XML "work_id_list"): the count
// under tag 1, one nested record per element under tag 10 in list order; XML:
// one "item" element each. Clearing or destroying the list deletes its
// elements.
class ZtWorkIdList : public ZtList<ZtWorkId> {
 public:
  ZtWorkIdList();
  ZtWorkIdList(const ZtWorkIdList& o);
  ZtWorkIdList& operator=(const ZtWorkIdList& o);
  ~ZtWorkIdList() override;

  int type() const override;             // 60
  const char* typeXML() const override;  // "work_id_list"
};

#endif
