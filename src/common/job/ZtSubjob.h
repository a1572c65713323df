#ifndef ZT_SUBJOB_H
#define ZT_SUBJOB_H

#include "common/job/ZtStatus.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// One running copy of a job on a worker host, a job instance (record type
// 4, XML "subjob"): its number within the job, its job's id, where it
// runs, its status and times, and the resources allocated to it as a
// reservation string.
//
// Record form, in this order (tag, kind, XML element):
//   id 1 int "id" (0)                 pid 2 int "pid" (-1)
//   host 3 string "host"              status 4 ZtStatus "status"
//   address 5 ZtAddress "address"     data 7 string "data"
//   result 8 string "result"          macaddress 9 ZtMacAddress "mac_address"
//   retry 10 int "retry"              count 11 int "count"
//   lastupdate 6 ZtTime "last_update"  seq 12 int "seq"
//   timestart 13 ZtTime "time_start"  timecomplete 14 ZtTime "time_complete"
//   allocations 15 string "allocations"
//   timecumulative 16 int "time_cumulative"
// Integers not marked start at 0, strings empty, the address blank, times
// 0, the MAC address empty.
class ZtSubjob : public ZtPack {
 public:
  ZtSubjob();
  ZtSubjob(const ZtSubjob& o);
  ~ZtSubjob() override;
  ZtSubjob& operator=(const ZtSubjob& o);
  // All sixteen fields.
  void copy(const ZtSubjob& o);

  // String setters taking a pointer and a count copy that many bytes (a
  // count of 0 or less empties the field, a null pointer leaves it).
  int id() const { return m_id; }
  void id(int v) { m_id = v; }
  int pid() const { return m_pid; }
  void pid(int v) { m_pid = v; }
  const ZtString& host() const { return m_host; }
  void host(const ZtString& v) { m_host = v; }
  void host(const char* p, int n) { m_host.copy(p, n); }
  const ZtStatus& status() const { return m_status; }
  void status(const ZtStatus& v) { m_status = v; }
  ZtAddress address() const { return m_address; }
  void address(const ZtAddress& v) { m_address = v; }
  const ZtString& data() const { return m_data; }
  void data(const ZtString& v) { m_data = v; }
  void data(const char* p, int n) { m_data.copy(p, n); }
  const ZtString& result() const { return m_result; }
  void result(const ZtString& v) { m_result = v; }
  void result(const char* p, int n) { m_result.copy(p, n); }
  const ZtMacAddress& macaddress() const { return m_macaddress; }
  void macaddress(const ZtMacAddress& v) { m_macaddress = v; }
  int retry() const { return m_retry; }
  void retry(int v) { m_retry = v; }
  int count() const { return m_count; }
  void count(int v) { m_count = v; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& v) { m_lastupdate = v; }
  int seq() const { return m_seq; }
  void seq(int v) { m_seq = v; }
  const ZtTime& timestart() const { return m_timestart; }
  void timestart(const ZtTime& v) { m_timestart = v; }
  const ZtTime& timecomplete() const { return m_timecomplete; }
  void timecomplete(const ZtTime& v) { m_timecomplete = v; }
  const ZtString& allocations() const { return m_allocations; }
  void allocations(const ZtString& v) { m_allocations = v; }
  void allocations(const char* p, int n) { m_allocations.copy(p, n); }
  int timecumulative() const { return m_timecumulative; }
  void timecumulative(int v) { m_timecumulative = v; }

  // The tests of the status of the same names.
  bool active() const { return m_status.active(); }
  bool done() const { return m_status.done(); }
  bool assigned() const { return m_status.assigned(); }
  bool none() const { return m_status.none(); }
  bool pending() const { return m_status.pending(); }
  bool suspended() const { return m_status.suspended(); }
  bool badlogin() const { return m_status.badlogin(); }
  bool waiting() const { return m_status.waiting(); }
  bool running() const { return m_status.running(); }
  bool complete() const { return m_status.complete(); }
  bool warning() const { return m_status.warning(); }
  bool blocked() const { return m_status.blocked(); }
  bool failed() const { return m_status.failed(); }
  bool killed() const { return m_status.killed(); }

  // The processor slots allocated: the count of the "host.processors"
  // reservation of the allocations, 0 when there is none.
  int slots() const;
  // pid modulo n with the sign of pid; -1 for n below 1.
  int sid(int n) const;

  int type() const override;             // 4
  const char* typeXML() const override;  // "subjob"
  ZT_PACK_FIELDS(ZtSubjob, ZtPack)

 private:
  int m_id = 0;
  int m_pid = -1;
  ZtString m_host;
  ZtStatus m_status;
  ZtAddress m_address;
  ZtString m_data;
  ZtString m_result;
  ZtMacAddress m_macaddress;
  int m_retry = 0;
  int m_count = 0;
  ZtTime m_lastupdate;
  int m_seq = 0;
  ZtTime m_timestart;
  ZtTime m_timecomplete;
  ZtString m_allocations;
  int m_timecumulative = 0;
};

#endif
