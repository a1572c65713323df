#ifndef ZT_ORDER_H
#define ZT_ORDER_H

#include "common/job/ZtFilter.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// An order to workers (record type 169, XML "order"): the filters that
// select the workers, a lock text and an action code.  The calls that send
// orders give the action its meaning; the record does not interpret it.
//
// Record form, in this order: filters (tag 1, filter list; XML
// "filter_list"), lock (2, string; "lock"), action (3, int; "action").
//
// Copies take the filters only: a copy keeps its own lock and action, and a
// copy-constructed order has an empty lock and action 0.
class ZtOrder : public ZtPack {
 public:
  // No filters, empty lock, action 0.
  ZtOrder();
  explicit ZtOrder(int action);
  ZtOrder(const ZtOrder& other);
  ZtOrder& operator=(const ZtOrder& other);
  ~ZtOrder() override;
  // Replaces the filters by copies of other's; lock and action stay.
  void copy(const ZtOrder& other);

  ZT_RECORD(Order)

  ZtFilterList& filters() { return m_filters; }
  const ZtFilterList& filters() const { return m_filters; }
  const ZtString& lock() const { return m_lock; }
  void lock(const ZtString& v) { m_lock = v; }
  int action() const { return m_action; }
  void action(int v) { m_action = v; }

  ZT_PACK_FIELDS(ZtOrder, ZtPack)

 private:
  ZtFilterList m_filters;
  ZtString m_lock;
  int m_action;
};

#endif
