#ifndef ZT_REQUEST_LIST_H
#define ZT_REQUEST_LIST_H

#include "common/messaging/ZtRequest.h"
#include "utils/record/ZtList.h"

// Work requests in order (record type 94, XML "request_list"): the count
// under tag 1, one nested request per element under tag 10 in list order;
// XML: one "item" element each.  Clearing or destroying the list deletes
// its requests; shift() hands the first one to the caller.
class ZtRequestList : public ZtList<ZtRequest> {
 public:
  ZtRequestList();
  ZtRequestList(const ZtRequestList& o);
  ZtRequestList& operator=(const ZtRequestList& o);
  ~ZtRequestList() override;

  ZT_RECORD(RequestList)
};

#endif
