/*
 * Construction, copying, assignment and destruction of the subscription list, each handed to its
 * ZtList base.
 */
#include "common/farm/ZtSubscriptionList.h"

ZtSubscriptionList::ZtSubscriptionList() = default;

// The class adds no members, so the base copy is the whole copy.
ZtSubscriptionList::ZtSubscriptionList(const ZtSubscriptionList& o) : ZtList<ZtSubscription>(o) {}

ZtSubscriptionList& ZtSubscriptionList::operator=(const ZtSubscriptionList& o) {
  ZtList<ZtSubscription>::operator=(o);
  return *this;
}

ZtSubscriptionList::~ZtSubscriptionList() = default;
