/*
 * Holds resources keyed by resname() and matches reservation strings against them. Each matching
 * operation parses its string into a fresh ZtReservationList and looks up each reservation by its
 * own resname(), so class word and name must agree exactly with the stored key. check and works
 * stop at the first failure; accept and release skip reservations without a resource.
 */
#include "common/job/ZtResourceHash.h"

#include "common/job/ZtReservationList.h"
#include "utils/record/ZtStringList.h"
#include "utils/expression/ZtExpression.h"

ZtResourceHash::ZtResourceHash() = default;

ZtResourceHash::ZtResourceHash(const ZtResourceHash& o) : ZtHash<ZtResource>(o) {}

ZtResourceHash& ZtResourceHash::operator=(const ZtResourceHash& o) {
  ZtHash<ZtResource>::operator=(o);
  return *this;
}

ZtResourceHash::~ZtResourceHash() = default;

bool ZtResourceHash::check(const ZtString& reservations) const {
  ZtReservationList list;
  list.revert(reservations);
  for (int i = 0; i < list.length(); ++i) {
    const ZtReservation* q = list.get(i);
    const ZtResource* r = get(q->resname());
    if (!r || !r->check(*q)) return false;
  }
  return true;
}

bool ZtResourceHash::works(const ZtString& reservations) const {
  ZtReservationList list;
  list.revert(reservations);
  for (int i = 0; i < list.length(); ++i) {
    const ZtReservation* q = list.get(i);
    const ZtResource* r = get(q->resname());
    if (!r || !r->works(*q)) return false;
  }
  return true;
}

void ZtResourceHash::accept(const ZtString& reservations) {
  ZtReservationList list;
  list.revert(reservations);
  for (int i = 0; i < list.length(); ++i) {
    const ZtReservation* q = list.get(i);
    // Charges happen one at a time, so two reservations of the same resource both add to its used,
    // whatever check would say of the second.
    if (ZtResource* r = get(q->resname())) r->accept(*q);
  }
}

void ZtResourceHash::release(const ZtString& reservations) {
  ZtReservationList list;
  list.revert(reservations);
  for (int i = 0; i < list.length(); ++i) {
    const ZtReservation* q = list.get(i);
    if (ZtResource* r = get(q->resname())) r->release(*q);
  }
}

void ZtResourceHash::reset() {
  for (int i = 0; i < size(); ++i)
    if (ZtResource* r = slotValue(i)) r->clear();
}

ZtString ZtResourceHash::join(bool full) const {
  ZtString out;
  bool first = true;
  for (int i = 0; i < size(); ++i) {
    // Only slots with a key count toward the separators; empty slots leave no commas.
    if (!slotKey(i)) continue;
    if (!first) out += ",";
    first = false;
    if (const ZtResource* r = slotValue(i)) out += full ? r->fullname() : r->simplename();
  }
  return out;
}

ZtString ZtResourceHash::convert() const { return join(true); }

ZtString ZtResourceHash::simpleconvert() const { return join(false); }

void ZtResourceHash::revert(const ZtString& text) {
  // Split first: text may belong to one of the resources cleared here.
  ZtStringList items;
  ZtExpression::split(text, items);
  clear();
  for (int i = 0; i < items.length(); ++i) {
    ZtResource* r = new ZtResource(*items.get(i));
    set(r, r->resname());
  }
}
