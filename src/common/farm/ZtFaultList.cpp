/*
 * Copying and assignment pass straight to the ZtList<ZtFault> base, which handles every element.
 */
#include "common/farm/ZtFaultList.h"

ZtFaultList::ZtFaultList() = default;

ZtFaultList::ZtFaultList(const ZtFaultList& o) : ZtList<ZtFault>(o) {}

ZtFaultList& ZtFaultList::operator=(const ZtFaultList& o) {
  ZtList<ZtFault>::operator=(o);
  return *this;
}

ZtFaultList::~ZtFaultList() = default;
