/*
 * Builds the preference's field table and sends every copy through it, so copying and both wire
 * forms share one list of seven fields.
 */
#include "utils/config/ZtPreference.h"

ZtPreference::ZtPreference() : m_mandate(0) {}

// ZtPack's copy constructor takes the base part; copy() then takes all seven fields through the
// table.
ZtPreference::ZtPreference(const ZtPreference& o) : ZtPack(o), m_mandate(0) { copy(o); }

ZtPreference& ZtPreference::operator=(const ZtPreference& o) {
  copy(o);
  return *this;
}

ZtPreference::~ZtPreference() = default;

void ZtPreference::copy(const ZtPreference& o) { fields().copy(*this, o); }

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtPreference>& ZtPreference::fields() {
  static const ZtFieldTable<ZtPreference> t{
      {1, "type", &ZtPreference::m_type},
      {2, "entity_path", &ZtPreference::m_entity_path},
      {3, "entity_value", &ZtPreference::m_entity_value},
      {4, "tier", &ZtPreference::m_tier},
      {5, "preset", &ZtPreference::m_preset},
      {6, "user", &ZtPreference::m_user},
      {7, "mandate", &ZtPreference::m_mandate},
  };
  return t;
}
