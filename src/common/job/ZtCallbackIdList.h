#ifndef ZT_CALLBACK_ID_LIST_H
#define ZT_CALLBACK_ID_LIST_H

#include "common/job/ZtCallbackId.h"
#include "utils/record/ZtList.h"

// Callback identifiers in order (record type 198, XML "callback_id_list"):
// the count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each. Clearing or destroying the list
// deletes its elements.
class ZtCallbackIdList : public ZtList<ZtCallbackId> {
 public:
  ZtCallbackIdList();
  ZtCallbackIdList(const ZtCallbackIdList& o);
  ZtCallbackIdList& operator=(const ZtCallbackIdList& o);
  ~ZtCallbackIdList() override;

  int type() const override;             // 198
  const char* typeXML() const override;  // "callback_id_list"
};

#endif
