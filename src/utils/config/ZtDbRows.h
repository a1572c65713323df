#ifndef ZT_DB_ROWS_H
#define ZT_DB_ROWS_H

#include "utils/config/ZtDbRow.h"
#include "utils/record/ZtList.h"

// The rows of a database answer (type 203, XML "db_rows"), as the reply to
// a preference query carries them: an ordered list of rows that it owns,
// each owning its fields.  Travels in the list form of ZtList: the count
// under tag 1, then each row as a nested record under tag 10.
class ZtDbRows : public ZtList<ZtDbRow> {
 public:
  ZtDbRows();
  // Deep copies of the rows and their fields.
  ZtDbRows(const ZtDbRows& o);
  ZtDbRows& operator=(const ZtDbRows& o);
  // Deletes every row and, through it, every field.
  ~ZtDbRows() override;

  ZT_RECORD(DbRows)
};

#endif
