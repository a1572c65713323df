/*
 * Converts a callback identifier between its two fields and its text form, and ties it into the
 * record machinery through a field table, type code 197 and XML name. value() builds the text and
 * value(text) parses it. The text constructor and both stream operators go through these two
 * methods, so any change to the format must keep them in step for callid -2, -1 and non-negative
 * values.
 */
#include "common/job/ZtCallbackId.h"

#include <ostream>

#include "utils/diag/ZtDebug.h"

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtCallbackId>& ZtCallbackId::fields() {
  static const ZtFieldTable<ZtCallbackId> t{
      {1, "id", &ZtCallbackId::m_id},
      {2, "callid", &ZtCallbackId::m_callid},
  };
  return t;
}

ZtCallbackId::ZtCallbackId() : m_id(-1), m_callid(-1) {}

ZtCallbackId::ZtCallbackId(int id) : m_id(id), m_callid(-1) {}

ZtCallbackId::ZtCallbackId(int id, int callid) : m_id(id), m_callid(callid) {}

ZtCallbackId::ZtCallbackId(const ZtString& text) : m_id(-1), m_callid(-1) { value(text); }

ZtCallbackId::ZtCallbackId(const ZtCallbackId& o)
    : ZtPack(o), m_id(o.m_id), m_callid(o.m_callid) {}

ZtCallbackId::~ZtCallbackId() = default;

ZtCallbackId& ZtCallbackId::operator=(const ZtCallbackId& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtCallbackId::copy(const ZtCallbackId& o) { fields().copy(*this, o); }

ZtString ZtCallbackId::value() const {
  ZtString out(m_id);
  // -2 prints as "^*". A callid of -1, or any other negative value, prints the bare id, so such a
  // value reads back as -1.
  if (m_callid == -2) {
    out += "^*";
  } else if (m_callid >= 0) {
    out += '^';
    out += m_callid;
  }
  return out;
}

void ZtCallbackId::value(const ZtString& text) {
  const char* p = text.value();
  int n = text.length();
  int mark = 0;
  while (mark < n && p[mark] != '^') ++mark;
  int id = ZtString(p, mark).integervalue();
  int callid = -1;
  // For "12^3", mark stops at 2 and the id is the value of "12". Since 3 < 4, the rest "3" gives
  // callid 3. For "12" or "12^", nothing follows the mark, so callid stays -1.
  if (mark + 1 < n) {
    ZtString rest(p + mark + 1, n - mark - 1);
    callid = rest == ZtString("*") ? -2 : rest.integervalue();
  }
  // Both fields are written only after parsing ends, so the previous values stay intact until
  // then.
  m_id = id;
  m_callid = callid;
}

int ZtCallbackId::type() const { return 197; }

const char* ZtCallbackId::typeXML() const { return "callback_id"; }

std::ostream& operator<<(std::ostream& out, const ZtCallbackId& id) { return out << id.value(); }

ZtDebug& operator<<(ZtDebug& out, const ZtCallbackId& id) { return out << id.value(); }
