/*
 * Post list special members; copy and assignment defer to the ZtList<ZtPost> base.
 */
#include "common/messaging/ZtPostList.h"

ZtPostList::ZtPostList() = default;

ZtPostList::ZtPostList(const ZtPostList& o) : ZtList<ZtPost>(o) {}

ZtPostList& ZtPostList::operator=(const ZtPostList& o) {
  ZtList<ZtPost>::operator=(o);
  return *this;
}

ZtPostList::~ZtPostList() = default;
