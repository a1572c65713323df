#ifndef ZT_DB_ROW_H
#define ZT_DB_ROW_H

#include "utils/config/ZtDbField.h"
#include "utils/record/ZtList.h"

// One row of a database answer (type 202, XML "db_row"): an ordered list
// of fields that it owns.  Travels in the list form of ZtList: the count
// under tag 1, then each field as a nested record under tag 10.
class ZtDbRow : public ZtList<ZtDbField> {
 public:
  ZtDbRow();
  // Deep copies of the fields.
  ZtDbRow(const ZtDbRow& o);
  ZtDbRow& operator=(const ZtDbRow& o);
  // Deletes the fields.
  ~ZtDbRow() override;
  // Replaces the fields by deep copies of o's.
  void copy(const ZtDbRow& o);

  ZT_RECORD(DbRow)
};

#endif
