/*
 * Each special member of the table list passes straight to its ZtList<ZtDataTable> base, which
 * holds the tables.
 */
#include "common/messaging/ZtDataTableList.h"

ZtDataTableList::ZtDataTableList() = default;

ZtDataTableList::ZtDataTableList(const ZtDataTableList& o) : ZtList<ZtDataTable>(o) {}

ZtDataTableList& ZtDataTableList::operator=(const ZtDataTableList& o) {
  ZtList<ZtDataTable>::operator=(o);
  return *this;
}

ZtDataTableList::~ZtDataTableList() = default;
