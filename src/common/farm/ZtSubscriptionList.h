#ifndef ZT_SUBSCRIPTION_LIST_H
#define ZT_SUBSCRIPTION_LIST_H

#include "common/farm/ZtSubscription.h"
#include "utils/record/ZtList.h"

// Subscriptions in order (record type 153, XML "subscription_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
class ZtSubscriptionList : public ZtList<ZtSubscription> {
 public:
  ZtSubscriptionList();
  ZtSubscriptionList(const ZtSubscriptionList& o);
  ZtSubscriptionList& operator=(const ZtSubscriptionList& o);
  ~ZtSubscriptionList() override;

  ZT_RECORD(SubscriptionList)
};

#endif
