#ifndef ZT_ASSIGNMENT_H
#define ZT_ASSIGNMENT_H

#include "common/job/ZtJob.h"
#include "common/job/ZtJobStats.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtWork.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/config/ZtPathMap.h"
#include "utils/net/ZtAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// What a worker gives the process that runs one instance of a job (record
// type 25, XML "assignment"): the job, the instance, its run statistics,
// process and thread ids, output and error positions, its work items and
// variables, the start time, a server address, the path map to use, an
// automounted text and an order number.
//
// Record form: seventeen items, tags 1 to 17 in order (tag, kind, XML):
//   job 1 ZtJob "job"                 subjob 2 ZtSubjob "subjob"
//   procid 3 int "proc_id"            threadid 4 int "thread_id"
//   jobstats 5 ZtJobStats "stats"     outpos 6 int "outpos"
//   errpos 7 int "errpos"             work 8 ZtWorkHash "work"
//   develop 9 byte "develop"          timestart 10 ZtTime "time_start"
//   variable 11 ZtVariableHash "variable"
//   serveraddress 12 ZtAddress "server_address"
//   outstartpos 13 int "outstartpos"  errstartpos 14 int "errstartpos"
//   pathmap 15 ZtPathMap "pathmap"    automounted 16 string "automounted"
//   order 17 int "order"
// In the XML form develop is a truth value (1 or 0).  Numbers start at 0,
// texts, hashes and the job empty, the address blank.
//
// Kept for the record's owners and never written: verified, missing (1 to
// start with), started, host, port, lastpost and sid.  The record gives
// them, develop and order no meaning of its own.
class ZtAssignment : public ZtPack {
 public:
  ZtAssignment();
  // Initial values, then copy(o).
  ZtAssignment(const ZtAssignment& o);
  ZtAssignment& operator=(const ZtAssignment& o);
  ~ZtAssignment() override;
  // Copies job, subjob, procid, threadid, jobstats, outpos, errpos,
  // outstartpos, errstartpos, develop, serveraddress, pathmap, automounted
  // and order.  work, variable, timestart and the fields that never travel
  // stay as they are.
  void copy(const ZtAssignment& o);

  ZtJob& job() { return m_job; }
  const ZtJob& job() const { return m_job; }
  void job(const ZtJob& v) { m_job = v; }
  ZtSubjob& subjob() { return m_subjob; }
  const ZtSubjob& subjob() const { return m_subjob; }
  void subjob(const ZtSubjob& v) { m_subjob = v; }
  ZtJobStats& jobstats() { return m_jobstats; }
  const ZtJobStats& jobstats() const { return m_jobstats; }
  void jobstats(const ZtJobStats& v) { m_jobstats = v; }
  ZtPathMap& pathmap() { return m_pathmap; }
  const ZtPathMap& pathmap() const { return m_pathmap; }
  ZtWorkHash& work() { return m_work; }
  const ZtWorkHash& work() const { return m_work; }
  ZtVariableHash& variable() { return m_variable; }
  const ZtVariableHash& variable() const { return m_variable; }
  ZtTime& lastpost() { return m_lastpost; }
  const ZtTime& lastpost() const { return m_lastpost; }
  ZtTime& timestart() { return m_timestart; }
  const ZtTime& timestart() const { return m_timestart; }
  ZtAddress serveraddress() const { return m_serveraddress; }
  void serveraddress(const ZtAddress& v) { m_serveraddress = v; }
  ZtString automounted() const { return m_automounted; }
  void automounted(const ZtString& v) { m_automounted = v; }

  int procid() const { return m_procid; }
  void procid(int v) { m_procid = v; }
  int threadid() const { return m_threadid; }
  void threadid(int v) { m_threadid = v; }
  int outpos() const { return m_outpos; }
  void outpos(int v) { m_outpos = v; }
  int errpos() const { return m_errpos; }
  void errpos(int v) { m_errpos = v; }
  int outstartpos() const { return m_outstartpos; }
  void outstartpos(int v) { m_outstartpos = v; }
  int errstartpos() const { return m_errstartpos; }
  void errstartpos(int v) { m_errstartpos = v; }
  int order() const { return m_order; }
  void order(int v) { m_order = v; }
  int port() const { return m_port; }
  void port(int v) { m_port = v; }

  unsigned char verified() const { return m_verified; }
  void verified(unsigned char v) { m_verified = v; }
  unsigned char develop() const { return m_develop; }
  void develop(unsigned char v) { m_develop = v; }
  unsigned char started() const { return m_started; }
  void started(unsigned char v) { m_started = v; }
  unsigned char missing() const { return m_missing; }
  void missing(unsigned char v) { m_missing = v; }

  const ZtString& host() const { return m_host; }
  void host(const ZtString& v) { m_host = v; }
  const ZtString& sid() const { return m_sid; }
  void sid(const ZtString& v) { m_sid = v; }

  ZT_RECORD(Assignment)
  ZT_PACK_FIELDS(ZtAssignment, ZtPack)

 private:
  unsigned char m_verified = 0;
  ZtJob m_job;
  ZtSubjob m_subjob;
  ZtJobStats m_jobstats;
  int m_procid = 0;
  int m_threadid = 0;
  unsigned char m_missing = 1;
  unsigned char m_started = 0;
  int m_order = 0;
  int m_outpos = 0;
  int m_errpos = 0;
  int m_outstartpos = 0;
  int m_errstartpos = 0;
  ZtString m_host;
  int m_port = 0;
  ZtWorkHash m_work;
  ZtVariableHash m_variable;
  ZtTime m_lastpost;
  ZtTime m_timestart;
  unsigned char m_develop = 0;
  ZtAddress m_serveraddress;
  ZtString m_sid;
  ZtPathMap m_pathmap;
  ZtString m_automounted;
};

// An ordered list of owned assignments (record type 26, XML
// "assignment_list"): a worker's answer to an assignment query.  Binary
// form: the count under tag 1, then each assignment (type 25) under tag
// 10; XML: one "item" element per assignment.
ZT_RECORD_LIST(AssignmentList, ZtAssignment)

#endif
