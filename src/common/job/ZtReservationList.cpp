/*
 * Turns an ordered list of reservations into the comma-joined reservation string and back, keeping
 * text order both ways; revert builds each element with ZtReservation's text constructor.
 */
#include "common/job/ZtReservationList.h"

#include "utils/record/ZtStringList.h"
#include "utils/expression/ZtExpression.h"

ZtReservationList::ZtReservationList() = default;

ZtReservationList::ZtReservationList(const ZtReservationList& o) : ZtList<ZtReservation>(o) {}

ZtReservationList& ZtReservationList::operator=(const ZtReservationList& o) {
  ZtList<ZtReservation>::operator=(o);
  return *this;
}

ZtReservationList::~ZtReservationList() = default;

ZtString ZtReservationList::convert() const {
  ZtString out;
  for (int i = 0; i < length(); ++i) {
    // The comma depends on the position, not on the entry: entries A and null give "A,".
    if (i > 0) out += ",";
    if (const ZtReservation* r = get(i)) out += r->fullname();
  }
  return out;
}

void ZtReservationList::revert(const ZtString& text) {
  // Split first: text may belong to one of the reservations cleared here.
  ZtStringList items;
  ZtExpression::split(text, items);
  clear();
  for (int i = 0; i < items.length(); ++i) push(std::make_unique<ZtReservation>(*items.get(i)));
}
