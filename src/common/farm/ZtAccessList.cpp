/*
 * Every special member defers to ZtList<ZtAccess>; the subclass adds only its record identity.
 */
#include "common/farm/ZtAccessList.h"

ZtAccessList::ZtAccessList() = default;

ZtAccessList::ZtAccessList(const ZtAccessList& o) : ZtList<ZtAccess>(o) {}

ZtAccessList& ZtAccessList::operator=(const ZtAccessList& o) {
  ZtList<ZtAccess>::operator=(o);
  return *this;
}

ZtAccessList::~ZtAccessList() = default;
