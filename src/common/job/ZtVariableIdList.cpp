/*
 * Declares the list's copy, assignment and destructor as the defaults, which use ZtList's own.
 */
#include "common/job/ZtVariableIdList.h"

ZtVariableIdList::ZtVariableIdList() = default;
ZtVariableIdList::ZtVariableIdList(const ZtVariableIdList& o) = default;
ZtVariableIdList& ZtVariableIdList::operator=(const ZtVariableIdList& o) = default;
ZtVariableIdList::~ZtVariableIdList() = default;
