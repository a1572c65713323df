#ifndef ZT_DATA_TABLE_H
#define ZT_DATA_TABLE_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"
#include "utils/record/ZtList.h"

// A small table of text cells addressed by a row label and a column label,
// with a title (record type 38, XML "data_table").  The supervisor answers
// queue tallies and summaries with lists of them.
//
// The table keeps its row labels and its column labels each in a string
// hash (key and value both the label) and its cells in a third, keyed by
// row label, ":" and column label.  Labels are only ever added; there is
// no way to remove a cell.  Labels that hold a colon can make two cells
// share a key: row "a:b" with column "c" is the cell of row "a" and column
// "b:c".
//
// Record form, in this order: column labels (tag 1, string hash; XML
// "col_labels"), row labels (3, string hash; "row_labels"), cells (4,
// string hash; "data"), title (7, string; "title").  Tags 2, 5 and 6 are
// not used.
class ZtDataTable : public ZtPack {
 public:
  // No labels, no cells, empty title.
  ZtDataTable();
  // The same empty table; both numbers are ignored.
  ZtDataTable(int rows, int cols);
  ZtDataTable(const ZtDataTable& other);
  ZtDataTable& operator=(const ZtDataTable& other);
  ~ZtDataTable() override;
  // Deep copies of the three hashes, and the title.
  void copy(const ZtDataTable& other);

  ZT_RECORD(DataTable)

  // The cell's text; an empty text (held by the table) for a cell never
  // set.  Adds nothing.
  const ZtString& data(const ZtString& row, const ZtString& col) const;
  // Sets the cell's text.  A new cell adds its column label and then its
  // row label when they are missing; a cell already set only changes its
  // text.
  void data(const ZtString& row, const ZtString& col, const ZtString& value);
  // Reads the cell's text as an integer (as ZtString::integervalue does;
  // 0 for a missing or non-numeric cell), adds n and stores the sum's
  // decimal text with data().  The sum wraps around in 32 bits.
  void add(const ZtString& row, const ZtString& col, int n);
  // Append copies of the row labels, or of the column labels, to out in
  // the hash's slot order (not the order they were added in); out is not
  // cleared first.
  void rowlabels(ZtStringList& out) const;
  void collabels(ZtStringList& out) const;

  const ZtString& title() const { return m_title; }
  void title(const ZtString& v) { m_title = v; }

  ZT_PACK_FIELDS(ZtDataTable, ZtPack)

 private:
  static void labels(const ZtStringHash& from, ZtStringList& out);

  ZtStringHash m_rowlabels;
  ZtStringHash m_collabels;
  ZtStringHash m_data;
  // What a read of a missing cell answers; always empty, never travels.
  ZtString m_blank;
  ZtString m_title;
};

// The tables that answer queue tallies and summaries (record type 39, XML
// "data_table_list"): the count under tag 1, one nested table per element
// under tag 10 in list order; XML: one "item" element each.  Clearing or
// destroying the list deletes its tables; shift() hands the first one to
// the caller.
ZT_RECORD_LIST(DataTableList, ZtDataTable)

#endif
