/*
 * Implements the job identifier record: a job number and an instance number (-1 for the whole job,
 * -2 for every instance), read from and written to the text form "1234", "1234.5" or "1234.*". The
 * stream operators print that same text. Copying takes the two fields through the field table,
 * after the record base.
 */
#include "common/job/ZtJobId.h"

#include <ostream>

#include "utils/diag/ZtDebug.h"

int zt_job_sid(int value, int n) {
  // The n < 1 guard runs before the modulo, so n = 0 never divides.
  if (n < 1) return -1;
  return value % n;
}

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtJobId>& ZtJobId::fields() {
  static const ZtFieldTable<ZtJobId> t{
      {1, "id", &ZtJobId::m_id},
      {2, "sub_id", &ZtJobId::m_subid},
  };
  return t;
}

ZtJobId::ZtJobId() : m_id(-1), m_subid(-1) {}

ZtJobId::ZtJobId(int id) : m_id(id), m_subid(-1) {}

ZtJobId::ZtJobId(int id, int subid) : m_id(id), m_subid(subid) {}

ZtJobId::ZtJobId(const ZtString& text) : m_id(-1), m_subid(-1) { value(text); }

// Copies the record base first, then both fields directly rather than through copy().
ZtJobId::ZtJobId(const ZtJobId& o) : ZtPack(o), m_id(o.m_id), m_subid(o.m_subid) {}

ZtJobId::~ZtJobId() = default;

ZtJobId& ZtJobId::operator=(const ZtJobId& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtJobId::copy(const ZtJobId& o) { fields().copy(*this, o); }

ZtString ZtJobId::value() const {
  ZtString out(m_id);
  // Only -2 and non-negative subids add a suffix, so job 1234 with subid -3 prints as "1234" and
  // reads back with subid -1.
  if (m_subid == -2) {
    out += ".*";
  } else if (m_subid >= 0) {
    out += '.';
    out += m_subid;
  }
  return out;
}

void ZtJobId::value(const ZtString& text) {
  const char* p = text.value();
  int n = text.length();
  int dot = 0;
  while (dot < n && p[dot] != '.') ++dot;
  int id = ZtString(p, dot).integervalue();
  int subid = -1;
  // A trailing "." such as "12." leaves subid -1, because dot + 1 equals n.
  if (dot + 1 < n) {
    ZtString rest(p + dot + 1, n - dot - 1);
    subid = rest == ZtString("*") ? -2 : rest.integervalue();
  }
  // Both fields are assigned only after both have been parsed.
  m_id = id;
  m_subid = subid;
}

int ZtJobId::sid(int n) const { return zt_job_sid(m_id, n); }

int ZtJobId::type() const { return 19; }

const char* ZtJobId::typeXML() const { return "job_id"; }

std::ostream& operator<<(std::ostream& out, const ZtJobId& id) { return out << id.value(); }

ZtDebug& operator<<(ZtDebug& out, const ZtJobId& id) { return out << id.value(); }
