#ifndef ZT_FAULT_H
#define ZT_FAULT_H

#include "common/job/ZtJobId.h"
#include "common/job/ZtWorkId.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// An error together with the job ids, work ids and host names that it
// concerns (record type 187, XML "fault").  It travels only inside a fault
// list.
//
// Record form, in this order (tag, kind, XML element):
//   error 1 ZtError "error"                  (number -1, no values)
//   jobids 2 ZtJobIdList "job_id_list"
//   workids 3 ZtWorkIdList "work_id_list"
//   hostnames 3 ZtHostnameList "hostname_list"
// The work-id and host-name lists share tag 3: an item goes to the list
// whose type number it carries (60 or 64), in whichever order they come; a
// tag-3 item of another type is skipped.
class ZtFault : public ZtPack {
 public:
  ZtFault();
  ZtFault(const ZtFault& o);
  ~ZtFault() override;
  ZtFault& operator=(const ZtFault& o);
  // The error, then each list replaced by copies of o's elements.
  void copy(const ZtFault& o);

  // The members themselves; callers fill and read the fault through them.
  ZtError& error() { return m_error; }
  const ZtError& error() const { return m_error; }
  ZtJobIdList& jobids() { return m_jobids; }
  const ZtJobIdList& jobids() const { return m_jobids; }
  ZtWorkIdList& workids() { return m_workids; }
  const ZtWorkIdList& workids() const { return m_workids; }
  ZtHostnameList& hostnames() { return m_hostnames; }
  const ZtHostnameList& hostnames() const { return m_hostnames; }

  ZT_RECORD(Fault)
  ZT_PACK_FIELDS(ZtFault, ZtPack)

 private:
  ZtJobIdList m_jobids;
  ZtWorkIdList m_workids;
  ZtHostnameList m_hostnames;
  ZtError m_error;
};

// Faults in order (record type 186, XML "fault_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
ZT_RECORD_LIST(FaultList, ZtFault)

#endif
