#ifndef ZT_SUBSCRIPTION_H
#define ZT_SUBSCRIPTION_H

#include "utils/net/ZtAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// A network endpoint: an IPv4 address and a port (record type 152, XML
// "subscription").  The library only carries it; it arrives as message
// content.
//
// Record form, in this order (the address first although its tag is the
// higher one): address 2 ZtAddress "address", port 1 int "port".
// A new subscription has a blank address and port 0.
class ZtSubscription : public ZtPack {
 public:
  ZtSubscription();
  ZtSubscription(const ZtSubscription& o);
  ~ZtSubscription() override;
  ZtSubscription& operator=(const ZtSubscription& o);
  // Port and address.
  void copy(const ZtSubscription& o);

  const ZtAddress& address() const { return m_address; }
  void address(const ZtAddress& v) { m_address = v; }
  int port() const { return m_port; }
  void port(int v) { m_port = v; }

  ZT_RECORD(Subscription)
  ZT_PACK_FIELDS(ZtSubscription, ZtPack)

 private:
  ZtAddress m_address;
  int m_port = 0;
};

// Subscriptions in order (record type 153, XML "subscription_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
ZT_RECORD_LIST(SubscriptionList, ZtSubscription)

#endif
