#ifndef ZT_SUPE_LIST_H
#define ZT_SUPE_LIST_H

#include "common/farm/ZtSupe.h"
#include "utils/record/ZtList.h"

// Supervisor records in order (record type 173, XML "supe_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
class ZtSupeList : public ZtList<ZtSupe> {
 public:
  ZtSupeList();
  ZtSupeList(const ZtSupeList& o);
  ZtSupeList& operator=(const ZtSupeList& o);
  ~ZtSupeList() override;

  ZT_RECORD(SupeList)
};

#endif
