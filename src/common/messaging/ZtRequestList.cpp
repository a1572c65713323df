/*
 * Request list special members; copying and assignment defer entirely to the ZtList<ZtRequest>
 * base, adding nothing.
 */
#include "common/messaging/ZtRequestList.h"

ZtRequestList::ZtRequestList() = default;

ZtRequestList::ZtRequestList(const ZtRequestList& o) : ZtList<ZtRequest>(o) {}

ZtRequestList& ZtRequestList::operator=(const ZtRequestList& o) {
  ZtList<ZtRequest>::operator=(o);
  return *this;
}

ZtRequestList::~ZtRequestList() = default;
