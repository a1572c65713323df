/*
 * Copying, assignment and destruction of the job link list, each handed to ZtList<ZtJobLink>.
 */
#include "common/job/ZtJobLinkList.h"

ZtJobLinkList::ZtJobLinkList() = default;

ZtJobLinkList::ZtJobLinkList(const ZtJobLinkList& o) : ZtList<ZtJobLink>(o) {}

ZtJobLinkList& ZtJobLinkList::operator=(const ZtJobLinkList& o) {
  ZtList<ZtJobLink>::operator=(o);
  return *this;
}

ZtJobLinkList::~ZtJobLinkList() = default;
