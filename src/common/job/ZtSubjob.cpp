/*
 * Holds one job instance's sixteen fields, which are copied one by one through the field table. It
 * derives the processor slot count from the allocations text and a slot id from the pid.
 */
#include "common/job/ZtSubjob.h"

#include "common/job/ZtJobId.h"
#include "common/job/ZtReservationHash.h"

// Tags and kinds are written to the wire, and the rows are in the order in
// which the fields are written (the last update, tag 6, after count):
// never change either.
const ZtFieldTable<ZtSubjob>& ZtSubjob::fields() {
  static const ZtFieldTable<ZtSubjob> t{
      {1, "id", &ZtSubjob::m_id},
      {2, "pid", &ZtSubjob::m_pid},
      {3, "host", &ZtSubjob::m_host},
      {4, "status", &ZtSubjob::m_status},
      {5, "address", &ZtSubjob::m_address},
      {7, "data", &ZtSubjob::m_data},
      {8, "result", &ZtSubjob::m_result},
      {9, "mac_address", &ZtSubjob::m_macaddress},
      {10, "retry", &ZtSubjob::m_retry},
      {11, "count", &ZtSubjob::m_count},
      {6, "last_update", &ZtSubjob::m_lastupdate},
      {12, "seq", &ZtSubjob::m_seq},
      {13, "time_start", &ZtSubjob::m_timestart},
      {14, "time_complete", &ZtSubjob::m_timecomplete},
      {15, "allocations", &ZtSubjob::m_allocations},
      {16, "time_cumulative", &ZtSubjob::m_timecumulative},
  };
  return t;
}

ZtSubjob::ZtSubjob() = default;

// Every member first takes its default initializer; the field table then overwrites all sixteen.
ZtSubjob::ZtSubjob(const ZtSubjob& o) : ZtPack(o) { copy(o); }

ZtSubjob::~ZtSubjob() = default;

ZtSubjob& ZtSubjob::operator=(const ZtSubjob& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtSubjob::copy(const ZtSubjob& o) { fields().copy(*this, o); }

int ZtSubjob::slots() const {
  // The allocations string is parsed afresh on every call and nothing is cached, so slots()
  // reflects any later change to allocations.
  ZtReservationHash allocated;
  allocated.revert(m_allocations);
  const ZtReservation* processors = allocated.get("host.processors");
  return processors ? processors->count() : 0;
}

int ZtSubjob::sid(int n) const { return zt_job_sid(m_pid, n); }

int ZtSubjob::type() const { return 4; }

const char* ZtSubjob::typeXML() const { return "subjob"; }
