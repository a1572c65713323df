/*
 * Construction, copying, assignment and destruction all pass straight to the ZtList<ZtGroupAccess>
 * base; the class adds no state of its own.
 */
#include "common/farm/ZtGroupAccessList.h"

ZtGroupAccessList::ZtGroupAccessList() = default;

ZtGroupAccessList::ZtGroupAccessList(const ZtGroupAccessList& o) : ZtList<ZtGroupAccess>(o) {}

ZtGroupAccessList& ZtGroupAccessList::operator=(const ZtGroupAccessList& o) {
  ZtList<ZtGroupAccess>::operator=(o);
  return *this;
}

ZtGroupAccessList::~ZtGroupAccessList() = default;
