#ifndef ZT_RESERVATION_H
#define ZT_RESERVATION_H

#include <iosfwd>

#include "common/job/ZtResourceClass.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// Greediness codes of a reservation, with their marks in the text form.
enum ZtGreediness : int {
  ZT_GREEDY_NONE = 0,   // takes its count
  ZT_GREEDY_REST = -1,  // "+": takes all that is left
  ZT_GREEDY_ALL = -2,   // "*" (count word "all"): needs a resource with
                        // nothing in use, then takes all that is left
  ZT_GREEDY_MINUS = -3, // "-": takes all that is left
};

// One request for units of a resource (record type 27, XML
// "reservation"): a class (ZtResourceClass), a name, a count of units, a
// maximum (0 for none) and a greediness code.  A maximum above 0 makes the
// reservation take what is left up to the maximum, whatever the
// greediness.
//
// Record form, in this order: name (tag 1, string), count (tag 2, int),
// cls (tag 3, int), maximum (tag 4, int), greediness (tag 7, int); XML
// elements of the same names.  Tags 5 and 6 are not used.
//
// Item text (fullname): for class 1 word.name; for classes 2 to 8
// word.name=count, then the greediness mark ("+", "*", "-"), then the
// maximum when it is above 0 and a mark was written; for any other class
// word.name=unknown.  A maximum without a mark is not written: the reader
// takes a maximum only from behind a mark, and "2" followed by "8" would
// read back as 28.
class ZtReservation : public ZtPack {
 public:
  // Class 0, empty name, count 1, maximum 0, greediness 0.
  ZtReservation();
  // Maximum and greediness 0.
  ZtReservation(int cls, const ZtString& name, int count);
  // The default state, then fullname(text).
  explicit ZtReservation(const ZtString& text);
  ZtReservation(const ZtReservation& o);
  ~ZtReservation() override;
  ZtReservation& operator=(const ZtReservation& o);
  void copy(const ZtReservation& o);

  // Reads one reservation item.  The item is cut with
  // ZtExpression::tokenize; the first token, split at its first period,
  // gives class word and name; the second (normally "=") is not looked at.
  // With three or more tokens: classes 3 to 8 take the count from the
  // third token; class 2 sets maximum and greediness to 0, then reads
  // "all" as count 1 and greediness -2, or else the count from the third
  // token, a mark from the fourth and a maximum above 0 from the fifth.
  // Numbers are read as ZtString::integervalue reads them.  Classes 0 and
  // 1, and items of fewer than three tokens, keep the count as it was.
  void fullname(const ZtString& text);
  // The item text.
  ZtString fullname() const;

  // Class word, ".", name.
  ZtString resname() const;
  // Sets class and name from text split at its first period (the name is
  // everything after it).
  void resname(const ZtString& text);
  ZtString clsstring() const;
  void clsstring(const ZtString& word);

  int cls() const { return m_cls; }
  void cls(int cls) { m_cls = cls; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& name) { m_name = name; }
  int count() const { return m_count; }
  void count(int count) { m_count = count; }
  int maximum() const { return m_maximum; }
  void maximum(int maximum) { m_maximum = maximum; }
  int greediness() const { return m_greediness; }
  void greediness(int greediness) { m_greediness = greediness; }

  // Classes host, scoped and scopedlicense (2, 4, 6).
  bool ishost() const;
  // Classes 3 to 8.
  bool isglobal() const;

  int type() const override;             // 27
  const char* typeXML() const override;  // "reservation"
  ZT_PACK_FIELDS(ZtReservation, ZtPack)

 private:
  ZtString m_name;
  int m_count;
  int m_cls;
  int m_maximum;
  int m_greediness;
};

// Writes fullname().
std::ostream& operator<<(std::ostream& out, const ZtReservation& r);

#endif
