/*
 * Holds one resource's class, name and unit counts, reads and writes its item text, and charges
 * reservations against it. works and check only test a reservation; accept and release move used
 * up and down; refresh pulls the total from the owned dynamic value. The field table drives
 * copying and the record form, so m_dynamic never leaves its owner.
 */
#include "common/job/ZtResource.h"

#include <climits>
#include <ostream>

#include "common/job/ZtReservation.h"
#include "common/values/ZtValue.h"
#include "utils/record/ZtStringList.h"
#include "utils/text/ZtExpression.h"

namespace {

// Charges and releases saturate rather than overflow.
int clampInt(long long v) {
  // For example, used INT_MAX plus a count of 1 gives INT_MAX instead of wrapping to a negative.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Classes 2 to 8 carry numbers; for classes 0 and 1 the reader skips the value and the writer
// drops or shortens the item.
bool counted(int cls) { return cls >= ZT_RESOURCE_HOST && cls <= ZT_RESOURCE_LICENSE_HOST; }

}  // namespace

// Tags and kinds are written to the wire: never renumber them.  The
// dynamic total never travels and is not copied.
const ZtFieldTable<ZtResource>& ZtResource::fields() {
  static const ZtFieldTable<ZtResource> t{
      {1, "name", &ZtResource::m_name},
      {2, "total", &ZtResource::m_total},
      {3, "used", &ZtResource::m_used},
      {4, "cls", &ZtResource::m_cls},
  };
  return t;
}

ZtResource::ZtResource() : m_total(0), m_used(0), m_cls(ZT_RESOURCE_UNKNOWN), m_dynamic(nullptr) {}

ZtResource::ZtResource(int cls, const ZtString& name, int total, int used)
    : m_name(name), m_total(total), m_used(used), m_cls(cls), m_dynamic(nullptr) {}

ZtResource::ZtResource(const ZtString& text) : ZtResource() { fullname(text); }

ZtResource::ZtResource(const ZtResource& o) : ZtResource() { copy(o); }

ZtResource& ZtResource::operator=(const ZtResource& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtResource::copy(const ZtResource& o) { fields().copy(*this, o); }

ZtResource::~ZtResource() { delete m_dynamic; }

void ZtResource::total(ZtValue* dynamic) {
  // The guard keeps a repeat attach of the same pointer from deleting the value that is then
  // stored.
  if (m_dynamic != dynamic) delete m_dynamic;
  m_dynamic = dynamic;
}

// Computed in 64 bits so the subtraction cannot overflow; total 4 and used 6 give -2.
int ZtResource::avail() const { return clampInt(static_cast<long long>(m_total) - m_used); }

void ZtResource::fullname(const ZtString& text) {
  ZtString key, valueText;
  if (!ZtExpression::splitequal(text, key, valueText)) {
    // An item without "=" names a resource without numbers (unlimited):
    // class and name, read as the key before an "=" would be.
    ZtString bare;
    for (int i = 0; i < text.length(); ++i) {
      char c = text.get(i);
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') bare += c;
    }
    resname(bare);
    return;
  }
  resname(key);
  // With a value kind, total and used keep what they held until refresh sets total.
  if (ZtValue* kind = parsevalue(valueText)) {
    total(kind);
    return;
  }
  if (!counted(m_cls)) return;
  ZtStringList tokens;
  ZtExpression::tokenize(valueText, tokens);
  const int n = tokens.length();
  // "host.cpu=8" gives used 0 and total 8; "host.cpu=3/8" tokenizes to 3, "/", 8 and gives used 3
  // and total 8.
  if (n == 1) {
    m_used = 0;
    m_total = tokens.get(0)->integervalue();
  } else if (n >= 3) {
    m_used = tokens.get(0)->integervalue();
    m_total = tokens.get(2)->integervalue();
  }
}

ZtString ZtResource::item(bool dynamic) const {
  // Class 1 writes no "=", which is why fullname(text) accepts an item without one.
  if (m_cls == ZT_RESOURCE_UNLIMITED) return resname();
  if (!counted(m_cls)) return ZtString("");
  ZtString out = resname() + "=";
  if (dynamic && m_dynamic) {
    out += zt_value_item_text(*m_dynamic);
    return out;
  }
  out += m_used;
  out += '/';
  out += m_total;
  return out;
}

ZtString ZtResource::fullname() const { return item(true); }

ZtString ZtResource::simplename() const { return item(false); }

ZtString ZtResource::resname() const { return clsstring() + "." + m_name; }

void ZtResource::resname(const ZtString& text) {
  ZtString word, name;
  ZtExpression::splitperiod(text, word, name);
  m_cls = zt_resource_class_int(word);
  m_name = name;
}

ZtString ZtResource::clsstring() const { return zt_resource_class_string(m_cls); }

void ZtResource::clsstring(const ZtString& word) { m_cls = zt_resource_class_int(word); }

bool ZtResource::works(const ZtReservation& r) const {
  if (m_cls != r.cls()) return false;
  if (m_cls == ZT_RESOURCE_UNLIMITED) return true;
  return m_total >= r.count();
}

bool ZtResource::check(const ZtReservation& r) const {
  if (m_cls != r.cls()) return false;
  if (m_cls == ZT_RESOURCE_UNLIMITED) return true;
  // Any unit in use fails greediness -2, even when enough units remain.
  if (r.greediness() == ZT_GREEDY_ALL) return m_used == 0 && m_total >= r.count();
  return r.count() <= static_cast<long long>(m_total) - m_used;
}

bool ZtResource::accept(const ZtReservation& r) {
  long long now = m_used;
  if (r.maximum() > 0) {
    long long left = static_cast<long long>(m_total) - m_used;
    // Total 10, used 7, maximum 5: left is 3, take is 3, used becomes 10.
    long long take = r.maximum() < left ? r.maximum() : left;
    if (take > 0) now += take;
  } else if (r.greediness() != ZT_GREEDY_NONE) {
    // Total 8 and used 3 give used 8.
    if (m_total > now) now = m_total;
  } else if (r.count() > 0) {
    now += r.count();
  }
  m_used = clampInt(now);
  return true;
}

bool ZtResource::release(const ZtReservation& r) {
  // Used 2 and count 5 give -3.
  m_used = clampInt(static_cast<long long>(m_used) - r.count());
  return true;
}

bool ZtResource::refresh(ZtStringHash& readings) {
  if (!m_dynamic) return false;
  m_dynamic->refresh(readings);
  int now = m_dynamic->value().integervalue();
  if (now == m_total) return false;
  m_total = now;
  return true;
}

std::ostream& operator<<(std::ostream& out, const ZtResource& r) { return out << r.fullname(); }
