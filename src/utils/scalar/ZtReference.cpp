/*
 * Gives the resolver its holder counter and its empty record coding. A copy starts at zero and an
 * assignment leaves the counter alone, so each resolver counts only the nodes that took it.
 */
#include "utils/scalar/ZtReference.h"

ZtReference::ZtReference() : m_count(0) {}

ZtReference::ZtReference(const ZtReference& o) : ZtPack(o), m_count(0) {}

ZtReference& ZtReference::operator=(const ZtReference& o) {
  ZtPack::operator=(o);
  return *this;
}

ZtReference::~ZtReference() = default;

void ZtReference::encode() {}

void ZtReference::decode() {}

void ZtReference::encodeXML() {}

void ZtReference::decodeXML() {}

void ZtReference::value(const ZtString& name, ZtString& out) { out = name; }

void ZtReference::increment() { ++m_count; }

void ZtReference::decrement() { --m_count; }

int ZtReference::count() const { return m_count; }
