/*
 * Implements a resource reservation: a class and name, a count, and, for host resources, a
 * greediness mark and an optional maximum. fullname(text) tokenizes a spec whose first token is
 * the class-qualified name and whose third is the count. fullname() writes such a spec back.
 * resname and clsstring convert between the class number and its word. Copies go through the
 * five-entry field table.
 */
#include "common/job/ZtReservation.h"

#include <ostream>

#include "utils/record/ZtStringList.h"
#include "utils/expression/ZtExpression.h"

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtReservation>& ZtReservation::fields() {
  static const ZtFieldTable<ZtReservation> t{
      {1, "name", &ZtReservation::m_name},
      {2, "count", &ZtReservation::m_count},
      {3, "cls", &ZtReservation::m_cls},
      {4, "maximum", &ZtReservation::m_maximum},
      {7, "greediness", &ZtReservation::m_greediness},
  };
  return t;
}

// The default is one unit of an unknown class, with no maximum and no greediness.
ZtReservation::ZtReservation()
    : m_count(1), m_cls(ZT_RESOURCE_UNKNOWN), m_maximum(0), m_greediness(ZT_GREEDY_NONE) {}

ZtReservation::ZtReservation(int cls, const ZtString& name, int count)
    : m_name(name), m_count(count), m_cls(cls), m_maximum(0), m_greediness(ZT_GREEDY_NONE) {}

ZtReservation::ZtReservation(const ZtString& text) : ZtReservation() { fullname(text); }

// Delegates to the default constructor so that every field is set before copy() runs.
ZtReservation::ZtReservation(const ZtReservation& o) : ZtReservation() {
  copy(o);
}

ZtReservation::~ZtReservation() = default;

ZtReservation& ZtReservation::operator=(const ZtReservation& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtReservation::copy(const ZtReservation& o) { fields().copy(*this, o); }

void ZtReservation::fullname(const ZtString& text) {
  ZtStringList tokens;
  ZtExpression::tokenize(text, tokens);
  const int n = tokens.length();
  // Empty text leaves the reservation unchanged.
  if (n == 0) return;
  // This sets both the class and the name. With fewer than three tokens, count, maximum and
  // greediness keep their earlier values.
  resname(*tokens.get(0));
  if (n < 3) return;
  const ZtString& third = *tokens.get(2);
  // Classes from GLOBAL to LICENSE_HOST read only the count. Of the remaining classes, only HOST
  // goes on to the mark and the maximum.
  if (m_cls >= ZT_RESOURCE_GLOBAL && m_cls <= ZT_RESOURCE_LICENSE_HOST) {
    m_count = third.integervalue();
    return;
  }
  if (m_cls != ZT_RESOURCE_HOST) return;
  // These are reset first so that values from an earlier parse do not survive.
  m_maximum = 0;
  m_greediness = ZT_GREEDY_NONE;
  // "all" gives the same state as a count of 1 with the "*" mark.
  if (third == ZtString("all")) {
    m_count = 1;
    m_greediness = ZT_GREEDY_ALL;
    return;
  }
  m_count = third.integervalue();
  // An unknown fourth token leaves the greediness at NONE.
  if (n >= 4) {
    const ZtString& mark = *tokens.get(3);
    if (mark == ZtString("+")) {
      m_greediness = ZT_GREEDY_REST;
    } else if (mark == ZtString("*")) {
      m_greediness = ZT_GREEDY_ALL;
    } else if (mark == ZtString("-")) {
      m_greediness = ZT_GREEDY_MINUS;
    }
  }
  if (n >= 5) {
    int maximum = tokens.get(4)->integervalue();
    // A maximum of 0 or less is dropped and stays 0. For example, tokens three to five "4", "+",
    // "8" give count 4, greediness REST and maximum 8.
    if (maximum > 0) m_maximum = maximum;
  }
}

ZtString ZtReservation::fullname() const {
  ZtString out = resname();
  // An unlimited resource prints its name with no count.
  if (m_cls == ZT_RESOURCE_UNLIMITED) return out;
  // Classes outside HOST to LICENSE_HOST print "=unknown" in place of a count.
  if (m_cls < ZT_RESOURCE_HOST || m_cls > ZT_RESOURCE_LICENSE_HOST) {
    out += "=unknown";
    return out;
  }
  out += '=';
  out += m_count;
  const char* mark = nullptr;
  switch (m_greediness) {
    case ZT_GREEDY_REST: mark = "+"; break;
    case ZT_GREEDY_ALL: mark = "*"; break;
    case ZT_GREEDY_MINUS: mark = "-"; break;
    default: break;
  }
  // The maximum is printed only after a mark. Count 4, REST and maximum 8 print "=4+8"; count 4
  // with no mark prints "=4", whatever the maximum.
  if (mark) {
    out += mark;
    if (m_maximum > 0) out += m_maximum;
  }
  return out;
}

// Class word, ".", name: the form that resname(text) splits at the period.
ZtString ZtReservation::resname() const { return clsstring() + "." + m_name; }

void ZtReservation::resname(const ZtString& text) {
  ZtString word, name;
  ZtExpression::splitperiod(text, word, name);
  m_cls = zt_resource_class_int(word);
  m_name = name;
}

ZtString ZtReservation::clsstring() const { return zt_resource_class_string(m_cls); }

void ZtReservation::clsstring(const ZtString& word) { m_cls = zt_resource_class_int(word); }

// Only the HOST, SCOPED and SCOPEDLICENSE classes count as host resources.
bool ZtReservation::ishost() const {
  return m_cls == ZT_RESOURCE_HOST || m_cls == ZT_RESOURCE_SCOPED ||
         m_cls == ZT_RESOURCE_SCOPEDLICENSE;
}

bool ZtReservation::isglobal() const {
  return m_cls >= ZT_RESOURCE_GLOBAL && m_cls <= ZT_RESOURCE_LICENSE_HOST;
}

std::ostream& operator<<(std::ostream& out, const ZtReservation& r) { return out << r.fullname(); }
