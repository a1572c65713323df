#ifndef ZT_RESERVATION_HASH_H
#define ZT_RESERVATION_HASH_H

#include "common/job/ZtReservation.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtHash.h"

// Reservations by key (record type 68, XML "reservation_hash"), in the
// hash form of ZtHash; the hash owns keys and reservations.  Filled from
// text, it keys each reservation by its resname() (host.processors).
// Every walk, the text form included, follows the slot order.
class ZtReservationHash : public ZtHash<ZtReservation> {
 public:
  ZtReservationHash();
  ZtReservationHash(const ZtReservationHash& o);
  ZtReservationHash& operator=(const ZtReservationHash& o);
  ~ZtReservationHash() override;

  int type() const override;             // 68
  const char* typeXML() const override;  // "reservation_hash"

  // The fullname() items in slot order joined by ","; empty for none.
  ZtString convert() const;
  // Deletes the keys and reservations held, then stores one new
  // reservation per item of text (items as ZtExpression::split cuts them,
  // each read with ZtReservation::fullname) under its resname(); a later
  // item of an equal key replaces, and deletes, the earlier reservation.
  void revert(const ZtString& text);
};

#endif
