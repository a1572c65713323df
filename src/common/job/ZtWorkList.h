#ifndef ZT_WORK_LIST_H
#define ZT_WORK_LIST_H

#include "common/job/ZtStatus.h"
#include "common/job/ZtStatusTally.h"
#include "common/job/ZtWork.h"
#include "utils/record/ZtList.h"

// Work items in order (record type 15, XML "work_list"), in the list form
// of ZtList; the list owns them.  The list also holds a summary status and
// a status tally of its own; neither travels.
class ZtWorkList : public ZtList<ZtWork> {
 public:
  // Empty, status none, tally all 0.
  ZtWorkList();
  // As assignment.
  ZtWorkList(const ZtWorkList& o);
  // Replaces the items by copies of o's, in order, then copies o's status
  // and tally.  Assigning a list to itself changes nothing.  (The base
  // list's copy() takes the items only.)
  ZtWorkList& operator=(const ZtWorkList& o);
  // Take o's items (o is left without any), status and tally: a list of
  // many items changes hands without a copy of each.
  ZtWorkList(ZtWorkList&& o) noexcept;
  ZtWorkList& operator=(ZtWorkList&& o) noexcept;
  ~ZtWorkList() override;

  const ZtStatus& status() const { return m_status; }
  ZtStatus& status() { return m_status; }
  const ZtStatusTally& tally() const { return m_tally; }
  ZtStatusTally& tally() { return m_tally; }

  ZT_RECORD(WorkList)

 private:
  ZtStatus m_status;
  ZtStatusTally m_tally;
};

#endif
