/*
 * All four special members are defaulted, leaving element handling to ZtList<ZtAssignment>.
 */
#include "common/farm/ZtAssignmentList.h"

ZtAssignmentList::ZtAssignmentList() = default;
ZtAssignmentList::ZtAssignmentList(const ZtAssignmentList& o) = default;
ZtAssignmentList& ZtAssignmentList::operator=(const ZtAssignmentList& o) = default;
ZtAssignmentList::~ZtAssignmentList() = default;
