#ifndef ZT_FLAG_TABLE_H
#define ZT_FLAG_TABLE_H

#include <cstddef>

#include "utils/base/ZtString.h"

// One vocabulary of flag names: a fixed, ordered table of rows, each a
// name and a single bit of a 32-bit flag set.  Row order is the order in
// which the name form lists its names.  The table does not own its rows;
// they are static data that outlive it.  Every call reads only its
// arguments and the rows, so any thread may use a table at any time.
class ZtFlagTable {
 public:
  struct Row {
    const char* name;  // lower-case ASCII, matched exactly
    int bit;
    // A second spelling accepted by bits() and valid() but never written
    // by names().
    bool readOnly;
  };

  template <std::size_t N>
  constexpr explicit ZtFlagTable(const Row (&rows)[N]) : m_rows(rows), m_count(static_cast<int>(N)) {}

  // The names of the rows whose bit is set in flags, in table order,
  // joined by "," with no blanks; "0" when no named bit is set.  Bits no
  // row names are ignored; a negative set is read bit by bit.
  ZtString names(int flags) const;

  // Integer text (a digit or minus sign, then digits only) gives its
  // decimal value, clamped to the signed 32-bit range; a lone "-" gives 0.
  // Any other text is split into comma-separated items (quotes and braces
  // kept whole, items trimmed of white space) and gives the bitwise OR of
  // the bits of the first row named exactly by each item; items naming no
  // row add nothing.
  int bits(const ZtString& text) const;

  // Whether text is acceptable as flags of this table: integer text of any
  // value, or a list whose every item is a row's name or integer text with
  // a non-zero value.  The empty text is acceptable.
  bool valid(const ZtString& text) const;

 private:
  // The value of one item read on its own: its clamped number when it is
  // integer text, the bit of the first row it names, or 0.
  int itemValue(const ZtString& item) const;
  // The bit of the first row named exactly by item, or 0.
  int lookup(const ZtString& item) const;

  const Row* m_rows;
  int m_count;
};

#endif
