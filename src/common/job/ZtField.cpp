#include "common/job/ZtField.h"

#include <cstring>

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtField>& ZtField::fields() {
  static const ZtFieldTable<ZtField> t{
      {1, "name", &ZtField::m_value},
      {2, "sign", &ZtField::m_sign},
  };
  return t;
}

ZtField::ZtField() : m_sign(0) {}

ZtField::ZtField(const ZtString& text) : m_sign(0) { value(text); }

ZtField::ZtField(const ZtField& o) : ZtPack(o), m_value(o.m_value), m_sign(o.m_sign) {}

ZtField::~ZtField() = default;

ZtField& ZtField::operator=(const ZtField& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtField::copy(const ZtField& o) { fields().copy(*this, o); }

void ZtField::value(const ZtString& text) {
  int n = text.length();
  char first = n > 0 ? text.get(0) : 0;
  if (first != 0 && std::strchr("~=><%*", first)) {
    // Taken apart before assigning: text may be this field's own value.
    ZtString rest = text.substr(1, n);
    m_sign = first;
    m_value = rest;
  } else {
    m_value = text;
  }
}

int ZtField::type() const { return 22; }

const char* ZtField::typeXML() const { return "field"; }
