/*
 * Expands "$" references in a text from a byte-compared name table, and asks an optional function
 * pointer for names the table lacks. The table is the only field that fields() lists, so copying
 * through fields() carries the entries but never the resolver.
 */
#include "utils/text/ZtMacro.h"

namespace {

bool isNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

ZtMacro::ZtMacro() : m_resolver(nullptr) {}

ZtMacro::ZtMacro(const ZtMacro& other) : ZtPack(other), m_table(other.m_table), m_resolver(nullptr) {}

ZtMacro& ZtMacro::operator=(const ZtMacro& other) {
  copy(other);
  return *this;
}

void ZtMacro::copy(const ZtMacro& other) {
  // Copies every field that fields() lists, which here is only the table.
  fields().copy(*this, other);
}

ZtMacro::~ZtMacro() = default;

void ZtMacro::set(const ZtString& name, const ZtString& value) {
  m_table.set(new ZtString(value), name);
}

void ZtMacro::set(Resolver resolver) { m_resolver = resolver; }

void ZtMacro::get(const ZtString& name, ZtString& out) const {
  const ZtString* v = m_table.get(name);
  if (v != nullptr) out = *v;
}

ZtString ZtMacro::parse(const ZtString& text) const {
  const char* p = text.value();
  const int n = text.length();
  ZtString out;
  int i = 0;
  while (i < n) {
    // Bytes other than "$" pass through unchanged; the "$" itself is always consumed, even when no
    // name follows it.
    if (p[i] != '$') {
      out += p[i++];
      continue;
    }
    ++i;
    int start = i, end;
    // A "(" opens a name that runs to the next ")"; otherwise the name is the run of letters,
    // digits and "_", so "$HOME/bin" looks up "HOME" and keeps "/bin".
    if (i < n && p[i] == '(') {
      start = ++i;
      while (i < n && p[i] != ')') ++i;
      end = i;
      if (i < n) ++i;  // the ")"
    } else {
      while (i < n && isNameByte(p[i])) ++i;
      end = i;
    }
    // An empty name is looked up like any other.
    ZtString name(p + start, end - start);
    // The table is tried first and the resolver only on a miss; a resolver answer of 0 appends
    // nothing.
    const ZtString* v = m_table.get(name);
    if (v != nullptr) {
      out += *v;
    } else if (m_resolver != nullptr) {
      ZtString resolved;
      if (m_resolver(name, resolved)) out += resolved;
    }
  }
  return out;
}

// Tags and kinds are written to the wire: never renumber them.
const ZtFieldTable<ZtMacro>& ZtMacro::fields() {
  static const ZtFieldTable<ZtMacro> t{
      {1, "value", &ZtMacro::m_table},
  };
  return t;
}
