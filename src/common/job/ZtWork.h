#ifndef ZT_WORK_H
#define ZT_WORK_H

#include "common/job/ZtStatus.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtHash.h"

// One entry of a job's agenda, such as one frame or frame range (record
// type 14, XML "work").  A plain carrier: every field travels, and nothing
// here checks or interprets the values that the supervisor and the job
// processes put in them.
//
// Record form, in this order (tag, kind, XML element):
//   name 1 string "name"             subid 2 int "sub_id" (-1)
//   host 3 string "host"             status 4 ZtStatus "status"
//   address 5 ZtAddress "address"    pid 6 int "pid" (-1)
//   data 7 string "data"             id 8 int "id" (-1)
//   result 9 string "result"         retry 10 int "retry"
//   retrydelay 19 int "retrydelay"   count 11 int "count"
//   dependency 12 string "dependency"  percent 13 int "percent"
//   lastupdate 14 ZtTime "last_update"  seq 15 int "seq"
//   timestart 16 ZtTime "time_start"  timecomplete 17 ZtTime "time_complete"
//   macaddress 18 ZtMacAddress "mac_address"
//   timecumulative 20 int "time_cumulative"
// Integers not marked start at 0, strings empty, the address blank, times
// 0, the MAC address empty.
class ZtWork : public ZtPack {
 public:
  ZtWork() = default;
  ZtWork(const ZtWork& o);
  ~ZtWork() override = default;
  ZtWork& operator=(const ZtWork& o);
  // All twenty fields.
  void copy(const ZtWork& o);

  // String setters taking a pointer and a count copy that many bytes (a
  // count of 0 or less empties the field, a null pointer leaves it).
  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  void name(const char* p, int n) { m_name.copy(p, n); }
  int subid() const { return m_subid; }
  void subid(int v) { m_subid = v; }
  const ZtString& host() const { return m_host; }
  void host(const ZtString& v) { m_host = v; }
  void host(const char* p, int n) { m_host.copy(p, n); }
  const ZtStatus& status() const { return m_status; }
  void status(const ZtStatus& v) { m_status = v; }
  ZtAddress address() const { return m_address; }
  void address(const ZtAddress& v) { m_address = v; }
  int pid() const { return m_pid; }
  void pid(int v) { m_pid = v; }
  const ZtString& data() const { return m_data; }
  void data(const ZtString& v) { m_data = v; }
  void data(const char* p, int n) { m_data.copy(p, n); }
  int id() const { return m_id; }
  void id(int v) { m_id = v; }
  const ZtString& result() const { return m_result; }
  void result(const ZtString& v) { m_result = v; }
  void result(const char* p, int n) { m_result.copy(p, n); }
  int retry() const { return m_retry; }
  void retry(int v) { m_retry = v; }
  int retrydelay() const { return m_retrydelay; }
  void retrydelay(int v) { m_retrydelay = v; }
  int count() const { return m_count; }
  void count(int v) { m_count = v; }
  const ZtString& dependency() const { return m_dependency; }
  void dependency(const ZtString& v) { m_dependency = v; }
  void dependency(const char* p, int n) { m_dependency.copy(p, n); }
  int percent() const { return m_percent; }
  void percent(int v) { m_percent = v; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& v) { m_lastupdate = v; }
  int seq() const { return m_seq; }
  void seq(int v) { m_seq = v; }
  const ZtTime& timestart() const { return m_timestart; }
  void timestart(const ZtTime& v) { m_timestart = v; }
  const ZtTime& timecomplete() const { return m_timecomplete; }
  void timecomplete(const ZtTime& v) { m_timecomplete = v; }
  ZtMacAddress macaddress() const { return m_macaddress; }
  void macaddress(const ZtMacAddress& v) { m_macaddress = v; }
  int timecumulative() const { return m_timecumulative; }
  void timecumulative(int v) { m_timecumulative = v; }

  // The tests of the status of the same names.
  bool active() const { return m_status.active(); }
  bool assigned() const { return m_status.assigned(); }
  bool killed() const { return m_status.killed(); }
  bool running() const { return m_status.running(); }
  bool failed() const { return m_status.failed(); }
  bool suspended() const { return m_status.suspended(); }
  bool complete() const { return m_status.complete(); }
  bool warning() const { return m_status.warning(); }
  bool done() const { return m_status.done(); }
  bool pending() const { return m_status.pending(); }
  bool blocked() const { return m_status.blocked(); }
  bool waiting() const { return m_status.waiting(); }
  bool none() const { return m_status.none(); }

  // pid in decimal, ":", name; the colon also when the name is empty
  // (12:1-10, -1:).
  ZtString workid() const;
  // pid modulo n with the sign of pid; -1 for n below 1.
  int sid(int n) const;

  ZT_RECORD(Work)
  ZT_PACK_FIELDS(ZtWork, ZtPack)

 private:
  ZtString m_name;
  int m_subid = -1;
  ZtString m_host;
  ZtStatus m_status;
  ZtAddress m_address;
  int m_pid = -1;
  ZtString m_data;
  int m_id = -1;
  ZtString m_result;
  int m_retry = 0;
  int m_retrydelay = 0;
  int m_count = 0;
  ZtString m_dependency;
  int m_percent = 0;
  ZtTime m_lastupdate;
  int m_seq = 0;
  ZtTime m_timestart;
  ZtTime m_timecomplete;
  ZtMacAddress m_macaddress;
  int m_timecumulative = 0;
};

// Work items under keys chosen by the owner (record type 70, XML
// "work_hash"): the count under tag 1, then per entry in slot order the key
// under tag 10 and the element under tag 30; XML: "key" and "element" pairs.
// Clearing or destroying the hash deletes keys and elements.
ZT_RECORD_HASH(WorkHash, ZtWork)

#endif
