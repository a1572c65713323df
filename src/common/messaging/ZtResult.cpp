#include "common/messaging/ZtResult.h"

ZtResult::ZtResult() = default;

ZtResult::ZtResult(const ZtResult& other) : ZtResult() { copy(other); }

ZtResult& ZtResult::operator=(const ZtResult& other) {
  copy(other);
  return *this;
}

ZtResult::~ZtResult() = default;

void ZtResult::copy(const ZtResult& other) { fields().copy(*this, other); }

void ZtResult::steal(ZtResult& other) {
  if (&other == this) return;
  m_faults.steal(other.m_faults);
  m_jobids.steal(other.m_jobids);
  m_workids.steal(other.m_workids);
  m_callbackids.steal(other.m_callbackids);
  m_hostnames.steal(other.m_hostnames);
  m_error = other.m_error;
}

// Tags and kinds are written to the wire: never renumber them.  The order
// of the items is not the tag order.  An administrative result adds a
// second item under tag 5, told apart by its nested type.
const ZtFieldTable<ZtResult>& ZtResult::fields() {
  static const ZtFieldTable<ZtResult> t{
      {3, "fault_list", &ZtResult::m_faults},
      {1, "job_id_list", &ZtResult::m_jobids},
      {2, "work_id_list", &ZtResult::m_workids},
      {4, "error", &ZtResult::m_error},
      {5, "hostname_list", &ZtResult::m_hostnames},
      {6, "callback_id_list", &ZtResult::m_callbackids},
  };
  return t;
}
