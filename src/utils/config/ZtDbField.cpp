/*
 * Builds and copies database fields, and lists their three tagged members in one table that copy()
 * walks.
 */
#include "utils/config/ZtDbField.h"

ZtDbField::ZtDbField() : m_datatype(0), m_data("0") {}

ZtDbField::ZtDbField(const ZtString& name, int datatype, const ZtString& data)
    : m_name(name), m_datatype(datatype), m_data(data) {}

// Only the base is copied here; copy() then assigns all three members through the field table.
ZtDbField::ZtDbField(const ZtDbField& o) : ZtPack(o), m_datatype(0) { copy(o); }

ZtDbField& ZtDbField::operator=(const ZtDbField& o) {
  copy(o);
  return *this;
}

ZtDbField::~ZtDbField() = default;

void ZtDbField::copy(const ZtDbField& o) { fields().copy(*this, o); }

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtDbField>& ZtDbField::fields() {
  // Built once on first use; every copy() reads this same table.
  static const ZtFieldTable<ZtDbField> t{
      {1, "name", &ZtDbField::m_name},
      {2, "datatype", &ZtDbField::m_datatype},
      {3, "data", &ZtDbField::m_data},
  };
  return t;
}
