/*
 * Builds, copies and serialises filters through one static field table. The constructors set neg
 * and sign, and may add one field; copy, encode and decode all walk the table, so it alone decides
 * what travels. The copy constructor and assignment both end in copy(), which takes each row from
 * o.
 */
#include "common/job/ZtFilter.h"

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtFilter>& ZtFilter::fieldTable() {
  // Built once on first use and shared by every filter; the nested field list under tag 4 is
  // written as its own record.
  static const ZtFieldTable<ZtFilter> t{
      {1, "name", &ZtFilter::m_name},
      {3, "neg", &ZtFilter::m_neg},
      {4, "fields", &ZtFilter::m_fields},
      {5, "sign", &ZtFilter::m_sign},
  };
  return t;
}

// The filter's sign starts at '=', not 0 as a field's does.
ZtFilter::ZtFilter() : m_neg(0), m_sign('=') {}

ZtFilter::ZtFilter(const ZtString& name) : m_name(name), m_neg(0), m_sign('=') {}

ZtFilter::ZtFilter(const ZtString& name, const ZtString& value)
    : m_name(name), m_neg(0), m_sign('=') {
  m_fields.push(std::make_unique<ZtField>(value));
}

ZtFilter::ZtFilter(const ZtString& name, char sign, const ZtString& value)
    : m_name(name), m_neg(0), m_sign(sign) {
  // Sign and value are kept apart: ZtFilter("x", '>', ">5") gives the filter sign '>', and the
  // field takes its own '>' off ">5".
  m_fields.push(std::make_unique<ZtField>(value));
}

// neg and sign get defined values first, so the members hold something valid before copy(o)
// overwrites them through the table.
ZtFilter::ZtFilter(const ZtFilter& o) : ZtPack(o), m_neg(0), m_sign('=') { copy(o); }

ZtFilter::~ZtFilter() = default;

ZtFilter& ZtFilter::operator=(const ZtFilter& o) {
  if (this != &o) {
    // The base part is copied before the table rows, matching the order of the copy constructor.
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtFilter::copy(const ZtFilter& o) { fieldTable().copy(*this, o); }
