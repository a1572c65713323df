/*
 * Holds one property: a class number (2 host, 3 global, otherwise 0), a name, a value text and an
 * owned typed value whose text refresh mirrors into the value text. The text forms build on each
 * other: resname is the class word, a period and the name; simplename adds "=" and the value;
 * fullname uses the typed value's text when there is one. Parsing a fullname splits the key from
 * the value, sets the class and name, then either adopts a parsed typed value or keeps a first
 * token.
 */
#include "utils/config/ZtProperty.h"

#include <ostream>

#include "utils/text/ZtExpression.h"
#include "utils/record/ZtStringList.h"
#include "common/values/ZtValue.h"

ZtProperty::ZtProperty() : m_cls(0), m_object(nullptr) {}

ZtProperty::ZtProperty(const ZtString& text) : m_cls(0), m_object(nullptr) { fullname(text); }

ZtProperty::ZtProperty(int cls, const ZtString& name, const ZtString& value)
    : m_cls(cls), m_name(name), m_value(value), m_object(nullptr) {}

ZtProperty::ZtProperty(const ZtProperty& o) : ZtPack(o), m_cls(0), m_object(nullptr) { copy(o); }

ZtProperty& ZtProperty::operator=(const ZtProperty& o) {
  copy(o);
  return *this;
}

void ZtProperty::copy(const ZtProperty& o) { fields().copy(*this, o); }

ZtProperty& ZtProperty::operator=(const ZtString& text) {
  copy(text);
  return *this;
}

// Replaces only the value text; a held typed value stays, and a later refresh() that finds its
// text different overwrites this.
void ZtProperty::copy(const ZtString& text) { m_value = text; }

ZtProperty::~ZtProperty() { delete m_object; }

void ZtProperty::value(ZtValue* v) {
  // A kind given anew replaces the one held: keeping both would leak the
  // old one, and only one can be mirrored.
  if (m_object != v) delete m_object;
  m_object = v;
  ZtStringHash none;
  refresh(none);
}

// True only when the typed value's text, after its own refresh, differs from the held text and has
// replaced it; false when there is no typed value.
bool ZtProperty::refresh(ZtStringHash& readings) {
  if (!m_object) return false;
  m_object->refresh(readings);
  const ZtString& now = m_object->value();
  if (now == m_value) return false;
  m_value = now;
  return true;
}

ZtString ZtProperty::clsstring() const {
  switch (m_cls) {
    case 2:
      return "host";
    case 3:
      return "global";
    default:
      return "unknown";
  }
}

void ZtProperty::clsstring(const ZtString& word) {
  if (word == ZtString("host")) {
    m_cls = 2;
  } else if (word == ZtString("global")) {
    m_cls = 3;
  } else {
    m_cls = 0;
  }
}

ZtString ZtProperty::resname() const { return clsstring() + "." + m_name; }

void ZtProperty::resname(const ZtString& text) {
  ZtString left, right;
  ZtExpression::splitperiod(text, left, right);
  clsstring(left);
  m_name = right;
}

namespace {

// The value text as both text forms write it.
ZtString plainValue(const ZtString& value) {
  // For example, "a b" is written as 'a b'.
  if (value.hasspace()) return "'" + value + "'";
  return value;
}

}  // namespace

ZtString ZtProperty::simplename() const { return resname() + "=" + plainValue(m_value); }

ZtString ZtProperty::fullname() const {
  if (!m_object) return simplename();
  return resname() + "=" + zt_value_item_text(*m_object);
}

void ZtProperty::fullname(const ZtString& text) {
  ZtString key, valueText;
  if (!ZtExpression::splitequal(text, key, valueText)) return;
  resname(key);

  if (ZtValue* kind = parsevalue(valueText)) {
    value(kind);
    return;
  }
  ZtStringList tokens;
  ZtExpression::valuetokenize(valueText, tokens);
  // Only class host or global keeps the first token; for class 0 the value text stays as it was.
  if (tokens.length() > 0 && (m_cls == 2 || m_cls == 3)) m_value = *tokens.get(0);
}

// Tags and kinds are written to the wire: never renumber them.  The typed
// value never travels and is not copied.
const ZtFieldTable<ZtProperty>& ZtProperty::fields() {
  static const ZtFieldTable<ZtProperty> t{
      {2, "value", &ZtProperty::m_value},
      {1, "name", &ZtProperty::m_name},
      {3, "cls", &ZtProperty::m_cls},
  };
  return t;
}

std::ostream& operator<<(std::ostream& out, const ZtProperty& p) { return out << p.fullname(); }
