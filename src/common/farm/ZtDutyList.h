#ifndef ZT_DUTY_LIST_H
#define ZT_DUTY_LIST_H

#include "common/farm/ZtDuty.h"
#include "utils/record/ZtList.h"

// An ordered list of owned duties (record type 45, XML "duty_list"): the
// answer to a duty query.  Binary form: the count under tag 1, then each
// duty (type 44) under tag 10; XML: one "item" element per duty.
class ZtDutyList : public ZtList<ZtDuty> {
 public:
  ZtDutyList();
  ZtDutyList(const ZtDutyList& o);
  ZtDutyList& operator=(const ZtDutyList& o);
  ~ZtDutyList() override;

  ZT_RECORD(DutyList)
};

#endif
