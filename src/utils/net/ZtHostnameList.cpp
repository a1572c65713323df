/*
 * Copy construction and assignment defer wholly to ZtList<ZtHostname>; the list adds no state of
 * its own.
 */
#include "utils/net/ZtHostnameList.h"

ZtHostnameList::ZtHostnameList() = default;

ZtHostnameList::ZtHostnameList(const ZtHostnameList& o) : ZtList<ZtHostname>(o) {}

ZtHostnameList& ZtHostnameList::operator=(const ZtHostnameList& o) {
  ZtList<ZtHostname>::operator=(o);
  return *this;
}

ZtHostnameList::~ZtHostnameList() = default;
