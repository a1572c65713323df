/*
 * Declares the list's copy, assignment and destructor as the defaults, which use ZtList's.
 */
#include "common/job/ZtVariableList.h"

ZtVariableList::ZtVariableList() = default;
ZtVariableList::ZtVariableList(const ZtVariableList& o) = default;
ZtVariableList& ZtVariableList::operator=(const ZtVariableList& o) = default;
ZtVariableList::~ZtVariableList() = default;
