/*
 * An error that holds one text, read and replaced through value(), copied with it by construction
 * or assignment, and answering type number 52.
 */
#include "ZtOldError.h"

ZtOldError::ZtOldError() = default;

ZtOldError::ZtOldError(const ZtString& text) : m_text(text) {}

ZtOldError::ZtOldError(const ZtOldError& other) : ZtPack(other), m_text(other.m_text) {}

ZtOldError& ZtOldError::operator=(const ZtOldError& other) {
  copy(other);
  return *this;
}

void ZtOldError::copy(const ZtOldError& other) {
  // Assigning an error to itself leaves the text untouched.
  if (this != &other) m_text = other.m_text;
}

ZtOldError::~ZtOldError() = default;

const ZtString& ZtOldError::value() const { return m_text; }

void ZtOldError::value(const ZtString& text) { m_text = text; }

int ZtOldError::type() const { return 52; }
