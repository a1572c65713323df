#ifndef ZT_DUTY_H
#define ZT_DUTY_H

#include "common/farm/ZtHost.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtSubjob.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// The kind of an instance a duty names.  The library names no value of
// its own; a duty starts at the zero value.
enum ZtInstanceType : int {};

// A job, one of its instances and the host that runs it (record type 44,
// XML "duty"); it travels only inside a duty list.
//
// Record form, in this order (tag, kind, XML element): subjob 2 ZtSubjob
// "subjob", job 1 ZtJob "job", host 3 ZtHost "host".  preempt (0 to start
// with) and instance_type are kept for the owner and never written.
class ZtDuty : public ZtPack {
 public:
  ZtDuty();
  // Initial values, then copy(o).
  ZtDuty(const ZtDuty& o);
  ZtDuty& operator=(const ZtDuty& o);
  ~ZtDuty() override;
  // Copies subjob, job, host (whose copy derives its version) and preempt;
  // instance_type stays.
  void copy(const ZtDuty& o);

  ZtJob& job() { return m_job; }
  const ZtJob& job() const { return m_job; }
  void job(const ZtJob& v) { m_job = v; }
  ZtSubjob& subjob() { return m_subjob; }
  const ZtSubjob& subjob() const { return m_subjob; }
  void subjob(const ZtSubjob& v) { m_subjob = v; }
  ZtHost& host() { return m_host; }
  const ZtHost& host() const { return m_host; }
  void host(const ZtHost& v) { m_host = v; }
  unsigned char preempt() const { return m_preempt; }
  void preempt(unsigned char v) { m_preempt = v; }
  ZtInstanceType instance_type() const { return m_instance_type; }
  void instance_type(ZtInstanceType v) { m_instance_type = v; }

  ZT_RECORD(Duty)
  ZT_PACK_FIELDS(ZtDuty, ZtPack)

 private:
  ZtJob m_job;
  ZtSubjob m_subjob;
  ZtHost m_host;
  unsigned char m_preempt = 0;
  ZtInstanceType m_instance_type = ZtInstanceType{};
};

// An ordered list of owned duties (record type 45, XML "duty_list"): the
// answer to a duty query.  Binary form: the count under tag 1, then each
// duty (type 44) under tag 10; XML: one "item" element per duty.
ZT_RECORD_LIST(DutyList, ZtDuty)

#endif
