#ifndef ZT_RESERVATION_LIST_H
#define ZT_RESERVATION_LIST_H

#include "common/job/ZtReservation.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtList.h"

// Reservations in order (record type 28, XML "reservation_list"), in the
// list form of ZtList; the list owns them.  Its text form, the reservation
// string, is the reservations' items joined by ",".
class ZtReservationList : public ZtList<ZtReservation> {
 public:
  ZtReservationList();
  ZtReservationList(const ZtReservationList& o);
  ZtReservationList& operator=(const ZtReservationList& o);
  ~ZtReservationList() override;

  int type() const override;             // 28
  const char* typeXML() const override;  // "reservation_list"

  // The fullname() items in list order joined by ","; empty for none.
  ZtString convert() const;
  // Deletes the reservations held, then appends one new reservation per
  // item of text (items as ZtExpression::split cuts them), each read with
  // ZtReservation::fullname.
  void revert(const ZtString& text);
};

#endif
