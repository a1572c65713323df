#include "common/messaging/ZtOrder.h"

ZtOrder::ZtOrder() : m_action(0) {}

ZtOrder::ZtOrder(int action) : m_action(action) {}

ZtOrder::ZtOrder(const ZtOrder& other) : ZtOrder() { copy(other); }

ZtOrder& ZtOrder::operator=(const ZtOrder& other) {
  copy(other);
  return *this;
}

ZtOrder::~ZtOrder() = default;

void ZtOrder::copy(const ZtOrder& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.  An
// administrative request adds items under tags 2 and 3 of other kinds.
const ZtFieldTable<ZtOrder>& ZtOrder::fields() {
  static const ZtFieldTable<ZtOrder> t{
      {1, "filter_list", &ZtOrder::m_filters},
      {2, "lock", &ZtOrder::m_lock, ZT_FIELD_NOCOPY},
      {3, "action", &ZtOrder::m_action, ZT_FIELD_NOCOPY},
  };
  return t;
}
