#ifndef ZT_LONG_H
#define ZT_LONG_H

#include <cstdint>

#include "utils/bignum/ZtLongValue.h"

class ZtString;

// A signed multi-precision integer: a magnitude and a sign flag.  A plain
// value type; every ZtLong owns its own limbs, which are overwritten with
// zeros before they are released (the values are key material).  A zero
// result never carries the sign, and a zero with the sign counts as zero.
//
// Division by zero has no result: the quotient is 0 and the remainder is
// the dividend, so that q * y + r == x still holds.  Nothing here reports
// errors; callers that take divisors or moduli from outside check them.
class ZtLong {
 public:
  ZtLong();
  // Not explicit: small numbers mix freely with ZtLong operands.
  ZtLong(uint32_t x);
  ZtLong(const ZtLong& other);
  ZtLong& operator=(const ZtLong& other);
  ~ZtLong();

  bool is_zero() const { return m_value.is_zero(); }
  bool is_negative() const { return m_negative != 0 && !is_zero(); }
  // Limb 0 of the magnitude; the sign is ignored.
  explicit operator uint32_t() const { return uint32_t(m_value); }
  const ZtLongValue& magnitude() const { return m_value; }
  ZtLongValue& magnitude() { return m_value; }
  // Sets the sign flag (ignored while the value is zero).
  void negative(bool on);

  // -1, 0 or 1 in signed order.
  int cf(const ZtLong& other) const;
  bool operator<(const ZtLong& o) const { return cf(o) < 0; }
  bool operator>(const ZtLong& o) const { return cf(o) > 0; }
  bool operator<=(const ZtLong& o) const { return cf(o) <= 0; }
  bool operator>=(const ZtLong& o) const { return cf(o) >= 0; }
  bool operator==(const ZtLong& o) const { return cf(o) == 0; }
  bool operator!=(const ZtLong& o) const { return cf(o) != 0; }

  ZtLong& operator+=(const ZtLong& other);
  ZtLong& operator-=(const ZtLong& other);
  ZtLong& operator*=(const ZtLong& other);
  // Truncating division; a zero divisor gives 0.
  ZtLong& operator/=(const ZtLong& other);

  // Sets the value from hexadecimal text: every 0-9, A-F and a-f is a
  // digit, most significant first; every other byte is skipped.  The
  // result is never negative.
  void hex(const ZtString& text);
  void hex(const char* text);
  void hex(const char* text, uint32_t n);
  // Sets the value from decimal digits.  Answers false, leaving 0, when the
  // text holds anything but the digits 0-9.
  bool decimal(const ZtString& text);

  // Hexadecimal text: "-" for a negative value, "0" for zero, otherwise
  // every limb from the most significant down as eight lower-case digits.
  // The string is secure.
  ZtString stringvalue() const;
  // Appends the same text to out (a secure out keeps the digits secure).
  void stringvalue(ZtString& out) const;
  // Writes stringvalue() and a newline to standard output.
  void display() const;

  // Quotient and remainder of truncating division: q takes the exclusive
  // or of the signs, r the dividend's sign.  False (q 0, r x) for y 0.
  static bool divide(const ZtLong& x, const ZtLong& y, ZtLong& q, ZtLong& r);

  void swap(ZtLong& other);

 private:
  void normalize();

  ZtLongValue m_value;
  int32_t m_negative;
};

ZtLong operator+(const ZtLong& a, const ZtLong& b);
ZtLong operator-(const ZtLong& a, const ZtLong& b);
ZtLong operator*(const ZtLong& a, const ZtLong& b);
// Truncating quotient; 0 for a zero divisor.
ZtLong operator/(const ZtLong& a, const ZtLong& b);
// Remainder with the dividend's sign; the dividend for a zero divisor.
ZtLong operator%(const ZtLong& a, const ZtLong& b);

// Greatest common divisor of the magnitudes (never negative); gcd(0, 0)
// is 0.
ZtLong gcd(const ZtLong& a, const ZtLong& b);
// Inverse of a modulo m, between 0 and m - 1.  Answers 0 when there is
// none: m below 2, or a and m not coprime.
ZtLong modinv(const ZtLong& a, const ZtLong& m);
// x to the power e modulo m, between 0 and m - 1; the sign of e is
// ignored.  Odd moduli go through Montgomery multiplication, even ones
// through plain remainders.  A modulus below 2 gives 0.
ZtLong modexp(const ZtLong& x, const ZtLong& e, const ZtLong& m);

#endif
