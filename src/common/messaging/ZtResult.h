#ifndef ZT_RESULT_H
#define ZT_RESULT_H

#include "common/farm/ZtFault.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWorkId.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// The reply to job, work and callback commands and to worker orders (record
// type 188, XML "result"): the job ids, work ids, callback ids and host
// names that a command touched, the faults it met, and an error.
//
// Record form, in this order, every item written also when its list is
// empty: faults (tag 3, fault list; XML "fault_list"), job ids (1, job id
// list; "job_id_list"), work ids (2, work id list; "work_id_list"), error
// (4, error; "error"), host names (5, host name list; "hostname_list"),
// callback ids (6, callback id list; "callback_id_list").
class ZtResult : public ZtPack {
 public:
  // Empty lists, an error record with no error.
  ZtResult();
  ZtResult(const ZtResult& other);
  ZtResult& operator=(const ZtResult& other);
  ~ZtResult() override;
  // Every list (deep copies) and the error.
  void copy(const ZtResult& other);

  ZT_RECORD(Result)

  ZtFaultList& faults() { return m_faults; }
  const ZtFaultList& faults() const { return m_faults; }
  ZtJobIdList& jobids() { return m_jobids; }
  const ZtJobIdList& jobids() const { return m_jobids; }
  ZtWorkIdList& workids() { return m_workids; }
  const ZtWorkIdList& workids() const { return m_workids; }
  ZtCallbackIdList& callbackids() { return m_callbackids; }
  const ZtCallbackIdList& callbackids() const { return m_callbackids; }
  ZtHostnameList& hostnames() { return m_hostnames; }
  const ZtHostnameList& hostnames() const { return m_hostnames; }
  ZtError& error() { return m_error; }
  const ZtError& error() const { return m_error; }

  // Moves other's faults, job ids, work ids, callback ids and host names
  // into this result: each list here is cleared (its elements deleted), then
  // takes other's elements in order, and other's list is left empty without
  // deleting them.  Then copies other's error; other keeps its own.  Only
  // these five lists move, also when other is a result with more members.
  void steal(ZtResult& other);

  ZT_PACK_FIELDS(ZtResult, ZtPack)

 private:
  ZtHostnameList m_hostnames;
  ZtFaultList m_faults;
  ZtJobIdList m_jobids;
  ZtWorkIdList m_workids;
  ZtCallbackIdList m_callbackids;
  ZtError m_error;
};

#endif
