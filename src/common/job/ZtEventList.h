#ifndef ZT_EVENT_LIST_H
#define ZT_EVENT_LIST_H

#include "common/job/ZtEvent.h"
#include "utils/record/ZtList.h"

// An ordered list of owned events (type 17, XML "event_list").
class ZtEventList : public ZtList<ZtEvent> {
 public:
  ZtEventList();
  ZtEventList(const ZtEventList& o);
  ZtEventList& operator=(const ZtEventList& o);
  ~ZtEventList() override;

  ZT_RECORD(EventList)
};

#endif
