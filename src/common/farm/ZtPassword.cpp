#include "common/farm/ZtPassword.h"

// Tags and kinds are written to the wire, in this order: never change
// either.
const ZtFieldTable<ZtPassword>& ZtPassword::fields() {
  static const ZtFieldTable<ZtPassword> t{
      {1, "user", &ZtPassword::m_user},
      {2, "domain", &ZtPassword::m_domain},
      {3, "password", &ZtPassword::m_password},
      {4, "verified", &ZtPassword::m_verified},
      {5, "valid", &ZtPassword::m_valid},
      {6, "lastupdate", &ZtPassword::m_lastupdate},
  };
  return t;
}

ZtPassword::ZtPassword() {
  // The password is a secret: the record's buffers are wiped and its dumps
  // masked.  Decoding and copying keep the string secure.
  secure(true);
  m_password.secure(1);
}

ZtPassword::~ZtPassword() = default;

ZtPassword& ZtPassword::operator=(const ZtPassword& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtPassword::copy(const ZtPassword& o) { fields().copy(*this, o); }

ZtPack* ZtPassword::_maskedCopy() const {
  ZtPassword* masked = new ZtPassword;
  masked->copy(*this);
  if (masked->m_password.length() > 0) masked->m_password.copy("****", 4);
  return masked;
}
