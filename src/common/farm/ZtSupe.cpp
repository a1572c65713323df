/*
 * Binds each of the nine supervisor fields to its wire tag and XML name in one table, through
 * which the copy constructor and assignment both copy fields.
 */
#include "common/farm/ZtSupe.h"

// Tags and kinds are written to the wire, in this order: never change
// either.
const ZtFieldTable<ZtSupe>& ZtSupe::fields() {
  static const ZtFieldTable<ZtSupe> t{
      {1, "name", &ZtSupe::m_name},
      {2, "address", &ZtSupe::m_address},
      {3, "state", &ZtSupe::m_state},
      {4, "flags", &ZtSupe::m_flags},
      {5, "id", &ZtSupe::m_id},
      {6, "lastsync", &ZtSupe::m_lastsync},
      {7, "total", &ZtSupe::m_total},
      {8, "domain", &ZtSupe::m_domain},
      {9, "region", &ZtSupe::m_region},
  };
  return t;
}

ZtSupe::ZtSupe() = default;

// The base part is copied first, then copy() fills every field listed in the table.
ZtSupe::ZtSupe(const ZtSupe& o) : ZtPack(o) { copy(o); }

ZtSupe::~ZtSupe() = default;

ZtSupe& ZtSupe::operator=(const ZtSupe& o) {
  // Self-assignment skips both steps; otherwise the base part is assigned before the fields.
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtSupe::copy(const ZtSupe& o) { fields().copy(*this, o); }
