/*
 * Implements the work identifier: a field table drives copying of all three fields, while value()
 * writes and reads the text form of id and name only.
 */
#include "common/job/ZtWorkId.h"

#include <ostream>

#include "utils/diag/ZtDebug.h"

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtWorkId>& ZtWorkId::fields() {
  static const ZtFieldTable<ZtWorkId> t{
      {1, "id", &ZtWorkId::m_id},
      {2, "name", &ZtWorkId::m_name},
      {3, "work_id", &ZtWorkId::m_workid},
  };
  return t;
}

ZtWorkId::ZtWorkId() : m_id(-1), m_workid(-1) {}

ZtWorkId::ZtWorkId(int id) : m_id(id), m_workid(-1) {}

ZtWorkId::ZtWorkId(int id, const ZtString& name) : m_id(id), m_name(name), m_workid(-1) {}

ZtWorkId::ZtWorkId(const ZtString& text) : m_id(-1), m_workid(-1) { value(text); }

// The ids start at -1 so they hold defined values until copy(o) fills every field from o.
ZtWorkId::ZtWorkId(const ZtWorkId& o) : ZtPack(o), m_id(-1), m_workid(-1) { copy(o); }

ZtWorkId::~ZtWorkId() = default;

ZtWorkId& ZtWorkId::operator=(const ZtWorkId& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtWorkId::copy(const ZtWorkId& o) { fields().copy(*this, o); }

ZtString ZtWorkId::value() const {
  ZtString out(m_id);
  // An id of 12 with the name "frame" gives "12:frame"; an empty name gives just "12".
  if (m_name.length() > 0) {
    out += ':';
    out += m_name;
  }
  return out;
}

void ZtWorkId::value(const ZtString& text) {
  const char* p = text.value();
  int n = text.length();
  // The scan stops at the first ':' or at n when there is none: "12:a:b" stops at 2, giving id 12
  // and name "a:b".
  int colon = 0;
  while (colon < n && p[colon] != ':') ++colon;
  // Taken apart before assigning: text may be this identifier's own name.
  int id = ZtString(p, colon).integervalue();
  // Without a colon the name is emptied, so "7" read over "3:x" leaves id 7 and no name.
  ZtString name = colon < n ? ZtString(p + colon + 1, n - colon - 1) : ZtString();
  m_id = id;
  m_name = name;
}

int ZtWorkId::type() const { return 59; }

const char* ZtWorkId::typeXML() const { return "work_id"; }

std::ostream& operator<<(std::ostream& out, const ZtWorkId& id) { return out << id.value(); }

ZtDebug& operator<<(ZtDebug& out, const ZtWorkId& id) { return out << id.value(); }
