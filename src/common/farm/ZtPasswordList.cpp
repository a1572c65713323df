/*
 * Construction, copying, assignment and destruction of the password list, each handed to its
 * ZtList base.
 */
#include "common/farm/ZtPasswordList.h"

ZtPasswordList::ZtPasswordList() = default;

ZtPasswordList::ZtPasswordList(const ZtPasswordList& o) : ZtList<ZtPassword>(o) {}

ZtPasswordList& ZtPasswordList::operator=(const ZtPasswordList& o) {
  ZtList<ZtPassword>::operator=(o);
  return *this;
}

ZtPasswordList::~ZtPasswordList() = default;
