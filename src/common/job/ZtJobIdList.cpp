#include "common/job/ZtJobIdList.h"

ZtJobIdList::ZtJobIdList() = default;

ZtJobIdList::ZtJobIdList(const ZtJobIdList& o) : ZtList<ZtJobId>(o) {}

ZtJobIdList& ZtJobIdList::operator=(const ZtJobIdList& o) {
  ZtList<ZtJobId>::operator=(o);
  return *this;
}

ZtJobIdList::~ZtJobIdList() = default;
