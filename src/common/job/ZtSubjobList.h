#ifndef ZT_SUBJOB_LIST_H
#define ZT_SUBJOB_LIST_H

#include "common/job/ZtStatus.h"
#include "common/job/ZtStatusTally.h"
#include "common/job/ZtSubjob.h"
#include "utils/record/ZtList.h"

// Job instances in order (record type 6, XML "subjob_list"), in the list
// form of ZtList; the list owns them.  The list also holds a summary
// status and a status tally of its own; neither travels, and copies and
// assignments (the base list's) take the instances only.
class ZtSubjobList : public ZtList<ZtSubjob> {
 public:
  // Empty, status none, tally all 0.
  ZtSubjobList();
  // Copies of o's instances; status none, tally all 0.
  ZtSubjobList(const ZtSubjobList& o);
  // Replaces the instances by copies of o's; status and tally stay.
  ZtSubjobList& operator=(const ZtSubjobList& o);
  ~ZtSubjobList() override;

  const ZtStatus& status() const { return m_status; }
  ZtStatus& status() { return m_status; }
  const ZtStatusTally& tally() const { return m_tally; }
  ZtStatusTally& tally() { return m_tally; }

  int type() const override;             // 6
  const char* typeXML() const override;  // "subjob_list"

 private:
  ZtStatus m_status;
  ZtStatusTally m_tally;
};

#endif
