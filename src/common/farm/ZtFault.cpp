#include "common/farm/ZtFault.h"

// Tags and kinds are written to the wire, in this order: never change
// either.  Both lists under tag 3 are told apart by their type numbers.
const ZtFieldTable<ZtFault>& ZtFault::fields() {
  static const ZtFieldTable<ZtFault> t{
      {1, "error", &ZtFault::m_error},
      {2, "job_id_list", &ZtFault::m_jobids},
      {3, "work_id_list", &ZtFault::m_workids},
      {3, "hostname_list", &ZtFault::m_hostnames},
  };
  return t;
}

ZtFault::ZtFault() = default;

ZtFault::ZtFault(const ZtFault& o) : ZtPack(o) { copy(o); }

ZtFault::~ZtFault() = default;

ZtFault& ZtFault::operator=(const ZtFault& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

// The lists' assignments replace their elements by deep copies.
void ZtFault::copy(const ZtFault& o) { fields().copy(*this, o); }
