/*
 * Wraps a free-text error as a record of one field, tag 1 named "value"; unlike ZtError nothing is
 * expanded, and value() returns the text as it was set or decoded.
 */
#include "utils/diag/ZtOldError.h"

ZtOldError::ZtOldError() = default;

ZtOldError::ZtOldError(const ZtString& text) : m_text(text) {}

ZtOldError::ZtOldError(const ZtOldError& other) : ZtPack(other), m_text(other.m_text) {}

// Copies only what the field table lists, here the text.
ZtOldError& ZtOldError::operator=(const ZtOldError& other) {
  copy(other);
  return *this;
}

void ZtOldError::copy(const ZtOldError& other) {
  fields().copy(*this, other);
}

ZtOldError::~ZtOldError() = default;

const ZtString& ZtOldError::value() const { return m_text; }

void ZtOldError::value(const ZtString& text) { m_text = text; }

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtOldError>& ZtOldError::fields() {
  static const ZtFieldTable<ZtOldError> t{
      {1, "value", &ZtOldError::m_text},
  };
  return t;
}
