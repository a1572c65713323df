#ifndef ZT_DATA_TABLE_LIST_H
#define ZT_DATA_TABLE_LIST_H

#include "common/messaging/ZtDataTable.h"
#include "utils/record/ZtList.h"

// The tables that answer queue tallies and summaries (record type 39, XML
// "data_table_list"): the count under tag 1, one nested table per element
// under tag 10 in list order; XML: one "item" element each.  Clearing or
// destroying the list deletes its tables; shift() hands the first one to
// the caller.
class ZtDataTableList : public ZtList<ZtDataTable> {
 public:
  ZtDataTableList();
  ZtDataTableList(const ZtDataTableList& o);
  ZtDataTableList& operator=(const ZtDataTableList& o);
  ~ZtDataTableList() override;

  ZT_RECORD(DataTableList)
};

#endif
