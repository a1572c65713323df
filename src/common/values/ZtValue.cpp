/*
 * Implements the plain text value: copies and assignments carry the text, the field table binds it
 * to tag 1, and parse and compose pass the text through unchanged, so composing after parsing
 * gives the argument back.
 */
#include "common/values/ZtValue.h"

#include <ostream>

ZtValue::ZtValue() = default;

ZtValue::ZtValue(const ZtString& value) : m_value(value) {}

ZtValue::ZtValue(const ZtValue& o) : ZtPack(o), m_value(o.m_value) {}

ZtValue::~ZtValue() = default;

ZtValue& ZtValue::operator=(const ZtValue& o) {
  if (this != &o) {
    // Copies the base record part too; assigning from a string leaves that part untouched.
    ZtPack::operator=(o);
    m_value = o.m_value;
  }
  return *this;
}

ZtValue& ZtValue::operator=(const ZtString& value) {
  m_value = value;
  return *this;
}

void ZtValue::copy(const ZtString& value) { m_value = value; }

// Tags are written to the wire: never renumber them.
const ZtFieldTable<ZtValue>& ZtValue::fields() {
  static const ZtFieldTable<ZtValue> t{
      {1, "value", &ZtValue::m_value},
  };
  return t;
}

void ZtValue::refresh(ZtStringHash&) {}

void ZtValue::parse(const ZtString& argument) { m_value = argument; }

ZtString ZtValue::compose() { return m_value; }

ZtString ZtValue::cls() { return ZtString("value"); }

std::ostream& operator<<(std::ostream& out, const ZtValue& v) { return out << v.value(); }

ZtString zt_value_item_text(ZtValue& kind) {
  ZtString out = kind.cls();
  ZtString argument = kind.compose();
  // Spanning lines is tested first, so a multi-line argument with blanks gets braces; e.g. class
  // "value" with argument "a b" gives "value 'a b'".
  if (argument.multiline()) {
    out += " {";
    out += argument;
    out += "}";
  } else if (argument.hasspace()) {
    out += " '";
    out += argument;
    out += "'";
  } else {
    out += " ";
    out += argument;
  }
  return out;
}
