#include "common/farm/ZtAccess.h"

// Tags and kinds are written to the wire, in this order: never change
// either.  Tag 8 is written twice, as a string (the job filter) and as an
// int (the valid flag); each item goes to the row of its kind.  The
// password has no row: it never travels and copy leaves it.
const ZtFieldTable<ZtAccess>& ZtAccess::fields() {
  static const ZtFieldTable<ZtAccess> t{
      {5, "groups", &ZtAccess::m_groups},
      {8, "sudo_job_filter", &ZtAccess::m_sudojobfilter},
      {6, "sudo_user_filter", &ZtAccess::m_sudouserfilter},
      {1, "name", &ZtAccess::m_name},
      {2, "access", &ZtAccess::m_access},
      {7, "group_access", &ZtAccess::m_groupaccess},
      {9, "lastupdate", &ZtAccess::m_lastupdate},
      {8, "valid", &ZtAccess::m_valid},
  };
  return t;
}

// The password never goes into the record's buffers, so the record itself
// needs no wiping; the string is secure.
ZtAccess::ZtAccess() { m_password.secure(1); }

ZtAccess::~ZtAccess() = default;

ZtAccess& ZtAccess::operator=(const ZtAccess& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtAccess::copy(const ZtAccess& o) { fields().copy(*this, o); }
