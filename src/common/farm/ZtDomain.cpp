/*
 * Describes a domain's three wire fields in one table and routes copying and assignment through
 * that table, so each copies name, id and region together.
 */
#include "common/farm/ZtDomain.h"

// Tags and kinds are written to the wire, in this order: never change
// either.
const ZtFieldTable<ZtDomain>& ZtDomain::fields() {
  static const ZtFieldTable<ZtDomain> t{
      {1, "name", &ZtDomain::m_name},
      {2, "id", &ZtDomain::m_id},
      {3, "region", &ZtDomain::m_region},
  };
  return t;
}

ZtDomain::ZtDomain() = default;

ZtDomain::ZtDomain(const ZtString& name) : m_name(name) {}

ZtDomain::ZtDomain(const ZtString& name, int id) : m_name(name), m_id(id) {}

ZtDomain::ZtDomain(const ZtString& name, const ZtString& region)
    : m_name(name), m_region(region) {}

ZtDomain::ZtDomain(const ZtString& name, const ZtString& region, int id)
    : m_name(name), m_region(region), m_id(id) {}

// Members start at their defaults (id -1), then copy(o) overwrites all three fields through the
// table.
ZtDomain::ZtDomain(const ZtDomain& o) : ZtPack(o) { copy(o); }

ZtDomain::~ZtDomain() = default;

ZtDomain& ZtDomain::operator=(const ZtDomain& o) {
  // Self-assignment is skipped; otherwise the base goes first, then the fields.
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtDomain::copy(const ZtDomain& o) { fields().copy(*this, o); }
