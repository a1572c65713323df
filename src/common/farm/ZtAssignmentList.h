#ifndef ZT_ASSIGNMENT_LIST_H
#define ZT_ASSIGNMENT_LIST_H

#include "common/farm/ZtAssignment.h"
#include "utils/record/ZtList.h"

// An ordered list of owned assignments (record type 26, XML
// "assignment_list"): a worker's answer to an assignment query.  Binary
// form: the count under tag 1, then each assignment (type 25) under tag
// 10; XML: one "item" element per assignment.
class ZtAssignmentList : public ZtList<ZtAssignment> {
 public:
  ZtAssignmentList();
  ZtAssignmentList(const ZtAssignmentList& o);
  ZtAssignmentList& operator=(const ZtAssignmentList& o);
  ~ZtAssignmentList() override;

  ZT_RECORD(AssignmentList)
};

#endif
