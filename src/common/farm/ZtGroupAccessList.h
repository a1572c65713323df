#ifndef ZT_GROUP_ACCESS_LIST_H
#define ZT_GROUP_ACCESS_LIST_H

#include "common/farm/ZtGroupAccess.h"
#include "utils/record/ZtList.h"

// Rights held through groups, in order (record type 102, XML "group_access_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
class ZtGroupAccessList : public ZtList<ZtGroupAccess> {
 public:
  ZtGroupAccessList();
  ZtGroupAccessList(const ZtGroupAccessList& o);
  ZtGroupAccessList& operator=(const ZtGroupAccessList& o);
  ~ZtGroupAccessList() override;

  ZT_RECORD(GroupAccessList)
};

#endif
