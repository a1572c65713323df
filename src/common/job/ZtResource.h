#ifndef ZT_RESOURCE_H
#define ZT_RESOURCE_H

#include <iosfwd>

#include "common/job/ZtResourceClass.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtStringHash.h"

class ZtReservation;
class ZtValue;

// A named supply that the farm schedules against (record type 10, XML
// "resource"): a class (ZtResourceClass), a name, the units in all
// (total) and the units charged (used).  A resource may hold a dynamic
// total, a value kind (ZtValue) that stands for the total in the text form
// and can recompute it (refresh); the resource owns it.
//
// Record form, in this order: name (tag 1, string), total (tag 2, int),
// used (tag 3, int), cls (tag 4, int); XML elements of the same names.
// The dynamic total travels in neither form.
//
// Item text (fullname): for class 1 word.name; for classes 2 to 8
// word.name=used/total, or, with a dynamic total, word.name= followed by
// the value kind's word and its argument (" {arg}" when the argument spans
// lines, " 'arg'" when it holds a blank, else " arg"); the empty text for
// any other class.
class ZtResource : public ZtPack {
 public:
  // Class 0, empty name, total and used 0, no dynamic total.
  ZtResource();
  ZtResource(int cls, const ZtString& name, int total, int used);
  // The default state, then fullname(text).
  explicit ZtResource(const ZtString& text);
  // Takes cls, name, total and used; no dynamic total.
  ZtResource(const ZtResource& o);
  // Takes cls, name, total and used; the own dynamic total stays.
  ZtResource& operator=(const ZtResource& o);
  void copy(const ZtResource& o);
  // Deletes the dynamic total.
  ~ZtResource() override;

  // Reads one resource item.  Without "=" the text (blanks dropped) sets
  // class and name only, so that an item written without numbers (class
  // 1) reads back.  Otherwise the text before the "=" (blanks dropped),
  // split at its first period, gives class word and name; a value kind
  // after the "=" becomes the dynamic total (replacing, and deleting, one
  // held before); otherwise, for classes 2 to 8, the value's tokens
  // (ZtExpression::tokenize, "/" a token of its own) give the numbers: one
  // token total (used 0), three or more used and total from the first and
  // third; two tokens set nothing.  Numbers are read as
  // ZtString::integervalue reads them.
  void fullname(const ZtString& text);
  // The item text.
  ZtString fullname() const;
  // As fullname(), but classes 2 to 8 always write used/total.
  ZtString simplename() const;

  // Class word, ".", name.
  ZtString resname() const;
  // Sets class and name from text split at its first period.
  void resname(const ZtString& text);
  ZtString clsstring() const;
  void clsstring(const ZtString& word);

  int cls() const { return m_cls; }
  void cls(int cls) { m_cls = cls; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& name) { m_name = name; }
  int used() const { return m_used; }
  void used(int used) { m_used = used; }
  int total() const { return m_total; }
  void total(int total) { m_total = total; }
  // Attaches a dynamic total and takes ownership of it, deleting a
  // different one held before; null drops it.
  void total(ZtValue* dynamic);
  // total - used; may be negative.
  int avail() const;
  // Sets used to 0.
  void clear() { m_used = 0; }

  // Whether the resource could ever meet the reservation: same class, and
  // unlimited or a total of at least the reservation's count.
  bool works(const ZtReservation& r) const;
  // Whether the resource can meet the reservation now: same class, and
  // unlimited; or, for greediness -2, nothing in use and a total of at
  // least the count; or else at least the count available.
  bool check(const ZtReservation& r) const;
  // Charges the reservation without testing it: with a maximum above 0
  // the smaller of maximum and avail(); with a greediness other than 0
  // all of total; otherwise the count.  used never shrinks here (a
  // negative count or avail charges nothing, and used above total stays).
  // Sums saturate at the largest int.  Always true.
  bool accept(const ZtReservation& r);
  // Gives back the reservation's count; no floor at 0.  Always true.
  bool release(const ZtReservation& r);

  // With a dynamic total: refreshes it from the readings and takes its
  // integer value as total; true when total changed.  False without one.
  bool refresh(ZtStringHash& readings);

  int type() const override;             // 10
  const char* typeXML() const override;  // "resource"
  ZT_PACK_FIELDS(ZtResource, ZtPack)

 private:
  // The name part of both item texts.
  ZtString item(bool dynamic) const;

  ZtString m_name;
  int m_total;
  int m_used;
  int m_cls;
  ZtValue* m_dynamic;  // owned, may be null
};

// Writes fullname().
std::ostream& operator<<(std::ostream& out, const ZtResource& r);

#endif
