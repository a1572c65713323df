#ifndef ZT_ACCESS_LIST_H
#define ZT_ACCESS_LIST_H

#include "common/farm/ZtAccess.h"
#include "utils/record/ZtList.h"

// Users' access records in order (record type 96, XML "access_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
class ZtAccessList : public ZtList<ZtAccess> {
 public:
  ZtAccessList();
  ZtAccessList(const ZtAccessList& o);
  ZtAccessList& operator=(const ZtAccessList& o);
  ~ZtAccessList() override;

  ZT_RECORD(AccessList)
};

#endif
