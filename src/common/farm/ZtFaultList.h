#ifndef ZT_FAULT_LIST_H
#define ZT_FAULT_LIST_H

#include "common/farm/ZtFault.h"
#include "utils/record/ZtList.h"

// Faults in order (record type 186, XML "fault_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
class ZtFaultList : public ZtList<ZtFault> {
 public:
  ZtFaultList();
  ZtFaultList(const ZtFaultList& o);
  ZtFaultList& operator=(const ZtFaultList& o);
  ~ZtFaultList() override;

  ZT_RECORD(FaultList)
};

#endif
