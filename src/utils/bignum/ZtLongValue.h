#ifndef ZT_LONG_VALUE_H
#define ZT_LONG_VALUE_H

#include <cstdint>

#include "utils/bignum/ZtUnit.h"

// An unsigned multi-precision magnitude with the arithmetic that ZtLong
// builds on.  A new value is zero.  Operands may be the value itself.
class ZtLongValue {
 public:
  ZtLongValue() = default;
  ZtLongValue(const ZtLongValue& other) { copy(other); }
  ZtLongValue& operator=(const ZtLongValue& other) {
    copy(other);
    return *this;
  }

  // Becomes the 32-bit value x.
  void init(uint32_t x);
  // Becomes a copy of other.
  void copy(const ZtLongValue& other);

  bool is_zero() const { return m_unit.length() == 0; }
  // True when the given bit is set; bit 0 is the lowest.
  bool test(uint32_t bit) const;
  // Index of the highest set bit plus one; 0 for zero.
  uint32_t bits() const;
  explicit operator uint32_t() const { return m_unit.get(0); }
  uint32_t limbs() const { return m_unit.length(); }
  uint32_t limb(uint32_t i) const { return m_unit.get(i); }
  void setLimb(uint32_t i, uint32_t x) { m_unit.set(i, x); }
  // Makes room for n limbs at once.
  void reserve(uint32_t n) { m_unit.reserve(n); }

  // -1, 0 or 1 comparing magnitudes.
  int cf(const ZtLongValue& other) const;

  // Shifts left by one bit, right by one bit, right by n bits.
  void shl();
  void shr();
  void shr(uint32_t n);

  // this += other.
  void add(const ZtLongValue& other);
  // this -= other; requires this >= other.
  void subtract(const ZtLongValue& other);
  // this = x times y.
  void mul(const ZtLongValue& x, const ZtLongValue& y);
  // this = low `keep` bits of x times y.
  void mulLow(const ZtLongValue& x, const ZtLongValue& y, uint32_t keep);
  // this = x / y and remainder = x mod y.  A zero y answers false and
  // leaves this 0 and remainder x.
  bool divide(const ZtLongValue& x, const ZtLongValue& y,
              ZtLongValue& remainder);

  void swap(ZtLongValue& other) { m_unit.swap(other.m_unit); }
  // Zeroes the limbs and makes the value zero.
  void clear() { m_unit.clear(); }

 private:
  ZtUnit m_unit;
};

#endif
