#ifndef ZT_RESOURCE_HASH_H
#define ZT_RESOURCE_HASH_H

#include "common/job/ZtResource.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtHash.h"

// Resources by key (record type 67, XML "resource_hash"), in the hash form
// of ZtHash; the hash owns keys and resources.  Filled from text, it keys
// each resource by its resname() (host.processors).  Every walk, the text
// forms included, follows the slot order.
//
// The matching operations take a reservation string, parse it into a
// ZtReservationList and take its reservations in text order, each against
// the resource stored under the reservation's resname().
class ZtResourceHash : public ZtHash<ZtResource> {
 public:
  ZtResourceHash();
  ZtResourceHash(const ZtResourceHash& o);
  ZtResourceHash& operator=(const ZtResourceHash& o);
  ~ZtResourceHash() override;

  int type() const override;             // 67
  const char* typeXML() const override;  // "resource_hash"

  // True when every reservation has a resource whose check passes; true
  // for a string without reservations.
  bool check(const ZtString& reservations) const;
  // The same with the resources' works.
  bool works(const ZtString& reservations) const;
  // Charges every reservation to its resource, one by one and without
  // testing first; reservations without a resource are skipped.
  void accept(const ZtString& reservations);
  // Gives every reservation back to its resource, likewise.
  void release(const ZtString& reservations);
  // Sets used of every resource to 0.
  void reset();

  // The fullname() items in slot order, a "," after every item but the
  // last; empty for no resources.
  ZtString convert() const;
  // The same with simplename().
  ZtString simpleconvert() const;
  // Deletes the keys and resources held, then stores one new resource per
  // item of text (items as ZtExpression::split cuts them, each read with
  // ZtResource::fullname) under its resname(); a later item of an equal
  // key replaces, and deletes, the earlier resource.
  void revert(const ZtString& text);

 private:
  ZtString join(bool full) const;
};

#endif
