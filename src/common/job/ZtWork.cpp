#include "common/job/ZtWork.h"

#include "common/job/ZtJobId.h"

// Tags and kinds are written to the wire, and the rows are in the order in
// which the fields are written (retrydelay, tag 19, after retry; the MAC
// address, tag 18, after the completion time): never change either.
const ZtFieldTable<ZtWork>& ZtWork::fields() {
  static const ZtFieldTable<ZtWork> t{
      {1, "name", &ZtWork::m_name},
      {2, "sub_id", &ZtWork::m_subid},
      {3, "host", &ZtWork::m_host},
      {4, "status", &ZtWork::m_status},
      {5, "address", &ZtWork::m_address},
      {6, "pid", &ZtWork::m_pid},
      {7, "data", &ZtWork::m_data},
      {8, "id", &ZtWork::m_id},
      {9, "result", &ZtWork::m_result},
      {10, "retry", &ZtWork::m_retry},
      {19, "retrydelay", &ZtWork::m_retrydelay},
      {11, "count", &ZtWork::m_count},
      {12, "dependency", &ZtWork::m_dependency},
      {13, "percent", &ZtWork::m_percent},
      {14, "last_update", &ZtWork::m_lastupdate},
      {15, "seq", &ZtWork::m_seq},
      {16, "time_start", &ZtWork::m_timestart},
      {17, "time_complete", &ZtWork::m_timecomplete},
      {18, "mac_address", &ZtWork::m_macaddress},
      {20, "time_cumulative", &ZtWork::m_timecumulative},
  };
  return t;
}

ZtWork::ZtWork(const ZtWork& o) : ZtPack(o) { copy(o); }

ZtWork& ZtWork::operator=(const ZtWork& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtWork::copy(const ZtWork& o) { fields().copy(*this, o); }

ZtString ZtWork::workid() const {
  ZtString out(m_pid);
  out += ':';
  out += m_name;
  return out;
}

int ZtWork::sid(int n) const { return zt_job_sid(m_pid, n); }
