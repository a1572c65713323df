/*
 * Holds the field table and copying for one host load sample: the table lists all seven fields,
 * and copy() applies it, so construction by copy, assignment and copy() all move the same fields.
 */
#include "common/farm/ZtHostStats.h"

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtHostStats>& ZtHostStats::fields() {
  static const ZtFieldTable<ZtHostStats> t{
      {1, "mac_address", &ZtHostStats::m_macaddress},
      {2, "user_load", &ZtHostStats::m_user_load},
      {3, "system_load", &ZtHostStats::m_system_load},
      {4, "user_memory", &ZtHostStats::m_user_memory},
      {5, "system_memory", &ZtHostStats::m_system_memory},
      {6, "user_swap", &ZtHostStats::m_user_swap},
      {7, "system_swap", &ZtHostStats::m_system_swap},
  };
  return t;
}

ZtHostStats::ZtHostStats() = default;

// The base part is copied first, then every field through the table.
ZtHostStats::ZtHostStats(const ZtHostStats& o) : ZtPack(o) { copy(o); }

ZtHostStats& ZtHostStats::operator=(const ZtHostStats& o) {
  // Assigning a record to itself skips both the base copy and the field copy.
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

ZtHostStats::~ZtHostStats() = default;

void ZtHostStats::copy(const ZtHostStats& o) { fields().copy(*this, o); }
