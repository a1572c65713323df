/*
 * Special members forward to the ZtList<ZtHistory> base and add nothing, so copies follow the base
 * list's rules.
 */
#include "common/farm/ZtHistoryList.h"

ZtHistoryList::ZtHistoryList() = default;

ZtHistoryList::ZtHistoryList(const ZtHistoryList& o) : ZtList<ZtHistory>(o) {}

ZtHistoryList& ZtHistoryList::operator=(const ZtHistoryList& o) {
  ZtList<ZtHistory>::operator=(o);
  return *this;
}

ZtHistoryList::~ZtHistoryList() = default;
