/*
 * Copying, assignment and destruction of the job node list, each handed to ZtList<ZtJobNode>.
 */
#include "common/job/ZtJobNodeList.h"

ZtJobNodeList::ZtJobNodeList() = default;

ZtJobNodeList::ZtJobNodeList(const ZtJobNodeList& o) : ZtList<ZtJobNode>(o) {}

ZtJobNodeList& ZtJobNodeList::operator=(const ZtJobNodeList& o) {
  ZtList<ZtJobNode>::operator=(o);
  return *this;
}

ZtJobNodeList::~ZtJobNodeList() = default;
