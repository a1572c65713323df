#include "common/farm/ZtDuty.h"

// Tags and kinds are written to the wire, in this order (the instance
// before the job, though its tag is the higher): never change either.
// preempt travels in neither form but is copied.
const ZtFieldTable<ZtDuty>& ZtDuty::fields() {
  static const ZtFieldTable<ZtDuty> t{
      {2, "subjob", &ZtDuty::m_subjob},
      {1, "job", &ZtDuty::m_job},
      {3, "host", &ZtDuty::m_host},
      {-1, nullptr, &ZtDuty::m_preempt},
  };
  return t;
}

ZtDuty::ZtDuty() = default;

ZtDuty::ZtDuty(const ZtDuty& o) : ZtPack(o) { copy(o); }

ZtDuty& ZtDuty::operator=(const ZtDuty& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

ZtDuty::~ZtDuty() = default;

void ZtDuty::copy(const ZtDuty& o) { fields().copy(*this, o); }
