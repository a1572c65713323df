/*
 * Turns a keyed set of reservations into the comma-joined reservation string and back. convert
 * joins the items of occupied slots in slot order; revert rebuilds the set from the split items,
 * keying each reservation by resname().
 */
#include "common/job/ZtReservationHash.h"

#include "utils/record/ZtStringList.h"
#include "utils/expression/ZtExpression.h"

ZtReservationHash::ZtReservationHash() = default;

ZtReservationHash::ZtReservationHash(const ZtReservationHash& o) : ZtHash<ZtReservation>(o) {}

ZtReservationHash& ZtReservationHash::operator=(const ZtReservationHash& o) {
  ZtHash<ZtReservation>::operator=(o);
  return *this;
}

ZtReservationHash::~ZtReservationHash() = default;

ZtString ZtReservationHash::convert() const {
  ZtString out;
  bool first = true;
  for (int i = 0; i < size(); ++i) {
    // Only slots holding a key count, so the separator goes before every occupied slot after the
    // first and empty slots leave no commas.
    if (!slotKey(i)) continue;
    if (!first) out += ",";
    first = false;
    if (const ZtReservation* r = slotValue(i)) out += r->fullname();
  }
  return out;
}

void ZtReservationHash::revert(const ZtString& text) {
  // Split first: text may belong to one of the reservations cleared here.
  ZtStringList items;
  ZtExpression::split(text, items);
  clear();
  for (int i = 0; i < items.length(); ++i) {
    ZtReservation* r = new ZtReservation(*items.get(i));
    set(r, r->resname());
  }
}
