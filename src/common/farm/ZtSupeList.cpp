/*
 * Construction, copying, assignment and destruction of the supervisor list, each handed to its
 * ZtList base.
 */
#include "common/farm/ZtSupeList.h"

ZtSupeList::ZtSupeList() = default;

ZtSupeList::ZtSupeList(const ZtSupeList& o) : ZtList<ZtSupe>(o) {}

ZtSupeList& ZtSupeList::operator=(const ZtSupeList& o) {
  ZtList<ZtSupe>::operator=(o);
  return *this;
}

ZtSupeList::~ZtSupeList() = default;
