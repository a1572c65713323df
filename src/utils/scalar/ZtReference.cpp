#include "utils/scalar/ZtReference.h"

ZtReference::ZtReference() : m_count(0) {}

ZtReference::ZtReference(const ZtReference& o) : ZtPack(o), m_count(0) {}

ZtReference& ZtReference::operator=(const ZtReference& o) {
  ZtPack::operator=(o);
  return *this;
}

ZtReference::~ZtReference() = default;

int ZtReference::type() const { return 180; }

void ZtReference::encode() {}

void ZtReference::decode() {}

const char* ZtReference::typeXML() const { return "reference"; }

void ZtReference::encodeXML() {}

void ZtReference::decodeXML() {}

void ZtReference::value(const ZtString& name, ZtString& out) { out = name; }

void ZtReference::increment() { ++m_count; }

void ZtReference::decrement() { --m_count; }

int ZtReference::count() const { return m_count; }
