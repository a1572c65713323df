/*
 * Holds the text a peer answers a ping with, as a record of one field; assignment copies through
 * the field table, so tag 1, "values", is the only state copied.
 */
#include "utils/diag/ZtIntro.h"

ZtIntro::ZtIntro() = default;

ZtIntro::ZtIntro(const ZtString& text) : m_text(text) {}

ZtIntro::ZtIntro(const ZtIntro& other) : ZtPack(other), m_text(other.m_text) {}

ZtIntro& ZtIntro::operator=(const ZtIntro& other) {
  copy(other);
  return *this;
}

void ZtIntro::copy(const ZtIntro& other) {
  fields().copy(*this, other);
}

ZtIntro::~ZtIntro() = default;

const ZtString& ZtIntro::value() const { return m_text; }

void ZtIntro::value(const ZtString& text) { m_text = text; }

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtIntro>& ZtIntro::fields() {
  static const ZtFieldTable<ZtIntro> t{
      {1, "values", &ZtIntro::m_text},
  };
  return t;
}
