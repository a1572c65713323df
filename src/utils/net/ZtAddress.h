#ifndef ZT_ADDRESS_H
#define ZT_ADDRESS_H

#include <iosfwd>

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

class ZtDebug;

// An IPv4 address (record type 13, XML "address").  The value holds the
// first dotted group in its most significant byte: 10.1.2.3 is 0x0A010203.
// A new address is blank (value 0, blank flag set).
//
// Record form: the value only (tag 1, int; XML "value").  The blank flag
// does not travel: decoding sets the value and leaves the flag as it was,
// so an address decoded into a new record still reports blank.
class ZtAddress : public ZtPack {
 public:
  // Blank, value 0.
  ZtAddress() : m_value(0), m_blank(1) {}
  // The given value; not blank.
  explicit ZtAddress(int value);
  // A dotted quad (see isaddress); not blank.  Text that isaddress rejects
  // gives a blank address with value 0.
  explicit ZtAddress(const ZtString& text);
  // Copy value and blank flag.
  ZtAddress(const ZtAddress& other);
  ZtAddress& operator=(const ZtAddress& other);
  ~ZtAddress() override = default;
  void copy(const ZtAddress& other);

  int value() const { return m_value; }
  unsigned char blank() const { return m_blank; }
  // Value 0, blank.
  void wipe();

  // The four bytes, most significant first, in decimal joined by ".".
  ZtString stringvalue() const;
  // The four bytes, most significant first, each as two upper-case
  // hexadecimal digits, joined by "." (10.1.2.200 gives 0A.01.02.C8).
  ZtString hexvalue() const;

  // True when text is four groups of decimal digits (leading zeros
  // allowed), each below 256, separated by "." and nothing else.
  static bool isaddress(const ZtString& text);
  // The IPv4 address the system resolver gives for name (the last one when
  // there are several); blank when the name cannot be resolved.
  static ZtAddress hostname(const ZtString& name);

  ZT_RECORD(Address)
  ZT_PACK_FIELDS(ZtAddress, ZtPack)

 private:
  int m_value;
  unsigned char m_blank;
};

// Writes stringvalue().
std::ostream& operator<<(std::ostream& out, const ZtAddress& a);
ZtDebug& operator<<(ZtDebug& out, const ZtAddress& a);

#endif
