#ifndef ZT_HISTORY_LIST_H
#define ZT_HISTORY_LIST_H

#include "common/farm/ZtHistory.h"
#include "utils/record/ZtList.h"

// History entries in order (record type 35, XML "history_list"): the count
// under tag 1, one nested entry per element under tag 10; XML: one "item"
// element each.  Clearing or destroying the list deletes its entries.
class ZtHistoryList : public ZtList<ZtHistory> {
 public:
  ZtHistoryList();
  ZtHistoryList(const ZtHistoryList& o);
  ZtHistoryList& operator=(const ZtHistoryList& o);
  ~ZtHistoryList() override;

  ZT_RECORD(HistoryList)
};

#endif
