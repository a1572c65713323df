#include "common/farm/ZtGroupAccess.h"

#include <cstring>

// Tags and kinds are written to the wire, in this order: never change
// either.
const ZtFieldTable<ZtGroupAccess>& ZtGroupAccess::fields() {
  static const ZtFieldTable<ZtGroupAccess> t{
      {5, "user", &ZtGroupAccess::m_user},
      {1, "name", &ZtGroupAccess::m_name},
      {2, "access", &ZtGroupAccess::m_access},
      {3, "valid", &ZtGroupAccess::m_valid},
      {4, "lastupdate", &ZtGroupAccess::m_lastupdate},
  };
  return t;
}

ZtGroupAccess::ZtGroupAccess() = default;

ZtGroupAccess::~ZtGroupAccess() = default;

ZtGroupAccess& ZtGroupAccess::operator=(const ZtGroupAccess& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtGroupAccess::copy(const ZtGroupAccess& o) { fields().copy(*this, o); }

ZtString ZtGroupAccess::fullname() const {
  ZtString out(m_access);
  out += ':';
  out += m_name;
  return out;
}

void ZtGroupAccess::fullname(const ZtString& text) {
  const char* p = text.value();
  const int n = text.length();
  const void* colon = n > 0 ? std::memchr(p, ':', static_cast<size_t>(n)) : nullptr;
  const int head = colon ? static_cast<int>(static_cast<const char*>(colon) - p) : n;
  // The number is read from a copy of the head alone, so that digits after
  // the colon never count.
  // Both values are built aside first: the text may be this record's own
  // name.
  const int access = ZtString(p, head).integervalue();
  ZtString name;
  if (colon) name.copy(p + head + 1, n - head - 1);
  m_access = access;
  m_name = name;
}
