/*
 * Cells live in a string hash keyed by row label, colon and column label, and the labels in two
 * more hashes. Setting a new cell adds any missing label, and a read of a missing cell falls back
 * to an empty member text. Copying and the record layout both go through one static field table.
 */
#include "common/messaging/ZtDataTable.h"

#include <cstdint>

namespace {

// Row "r" and column "c" give the key "r:c".
ZtString cellKey(const ZtString& row, const ZtString& col) {
  ZtString key(row);
  key += ':';
  key += col;
  return key;
}

}  // namespace

ZtDataTable::ZtDataTable() = default;

ZtDataTable::ZtDataTable(int, int) {}

// The hashes and title are constructed before copy() fills them.
ZtDataTable::ZtDataTable(const ZtDataTable& other) : ZtDataTable() { copy(other); }

ZtDataTable& ZtDataTable::operator=(const ZtDataTable& other) {
  copy(other);
  return *this;
}

ZtDataTable::~ZtDataTable() = default;

// The field table lists the three hashes and the title, so m_blank is never copied.
void ZtDataTable::copy(const ZtDataTable& other) { fields().copy(*this, other); }

const ZtString& ZtDataTable::data(const ZtString& row, const ZtString& col) const {
  const ZtString* cell = m_data.get(cellKey(row, col));
  return cell ? *cell : m_blank;
}

void ZtDataTable::data(const ZtString& row, const ZtString& col, const ZtString& value) {
  ZtString key = cellKey(row, col);
  // A cell already set keeps its labels and only changes its text.
  if (ZtString* cell = m_data.get(key)) {
    *cell = value;
    return;
  }
  // Each label maps to itself, and the get() checks stop a label from being added twice.
  if (!m_collabels.get(col)) m_collabels.set(new ZtString(col), col);
  if (!m_rowlabels.get(row)) m_rowlabels.set(new ZtString(row), row);
  m_data.set(new ZtString(value), key);
}

void ZtDataTable::add(const ZtString& row, const ZtString& col, int n) {
  // Unsigned arithmetic: a sum beyond the int range wraps instead of
  // overflowing.
  uint32_t sum = static_cast<uint32_t>(data(row, col).integervalue()) + static_cast<uint32_t>(n);
  // "7" plus 5 stores "12"; "2147483647" plus 1 wraps to "-2147483648".
  data(row, col, ZtString(static_cast<int>(sum)));
}

void ZtDataTable::labels(const ZtStringHash& from, ZtStringList& out) {
  // Every slot is visited and empty ones are skipped, so labels come out in slot order.
  for (int i = 0; i < from.size(); ++i)
    if (const ZtString* key = from.slotKey(i)) out.push(std::make_unique<ZtString>(*key));
}

void ZtDataTable::rowlabels(ZtStringList& out) const { labels(m_rowlabels, out); }

void ZtDataTable::collabels(ZtStringList& out) const { labels(m_collabels, out); }

// Tags and kinds are written to the wire: never renumber them.  The column
// labels are written before the row labels.  The blank text has no row.
const ZtFieldTable<ZtDataTable>& ZtDataTable::fields() {
  // This static table is built once, on first use, and is shared by every table.
  static const ZtFieldTable<ZtDataTable> t{
      {1, "col_labels", &ZtDataTable::m_collabels},
      {3, "row_labels", &ZtDataTable::m_rowlabels},
      {4, "data", &ZtDataTable::m_data},
      {7, "title", &ZtDataTable::m_title},
  };
  return t;
}
