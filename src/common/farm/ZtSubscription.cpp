#include "common/farm/ZtSubscription.h"

// Tags and kinds are written to the wire, in this order (the address,
// tag 2, is written first): never change either.
const ZtFieldTable<ZtSubscription>& ZtSubscription::fields() {
  static const ZtFieldTable<ZtSubscription> t{
      {2, "address", &ZtSubscription::m_address},
      {1, "port", &ZtSubscription::m_port},
  };
  return t;
}

ZtSubscription::ZtSubscription() = default;

ZtSubscription::ZtSubscription(const ZtSubscription& o) : ZtPack(o) { copy(o); }

ZtSubscription::~ZtSubscription() = default;

ZtSubscription& ZtSubscription::operator=(const ZtSubscription& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

void ZtSubscription::copy(const ZtSubscription& o) { fields().copy(*this, o); }
