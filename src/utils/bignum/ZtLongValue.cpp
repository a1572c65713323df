#include "utils/bignum/ZtLongValue.h"

#include <algorithm>

void ZtLongValue::init(uint32_t x) {
  m_unit.clear();
  m_unit.set(0, x);
}

void ZtLongValue::copy(const ZtLongValue& other) {
  if (&other == this) return;
  m_unit.clear();
  // From the top down, so that the array is sized once.
  for (uint32_t i = other.m_unit.length(); i > 0; i--)
    m_unit.set(i - 1, other.m_unit.get(i - 1));
}

bool ZtLongValue::test(uint32_t bit) const {
  return (m_unit.get(bit / 32) >> (bit % 32)) & 1;
}

uint32_t ZtLongValue::bits() const {
  const uint32_t n = m_unit.length();
  if (n == 0) return 0;
  uint32_t top = m_unit.get(n - 1);
  uint32_t b = 0;
  while (top != 0) {
    top >>= 1;
    b++;
  }
  return (n - 1) * 32 + b;
}

int ZtLongValue::cf(const ZtLongValue& other) const {
  const uint32_t a = m_unit.length();
  const uint32_t b = other.m_unit.length();
  if (a != b) return a > b ? 1 : -1;
  for (uint32_t i = a; i > 0; i--) {
    const uint32_t x = m_unit.get(i - 1);
    const uint32_t y = other.m_unit.get(i - 1);
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

void ZtLongValue::shl() {
  const uint32_t n = m_unit.length();
  uint32_t carry = 0;
  // Limb n receives the carry out of the top limb.
  for (uint32_t i = 0; i <= n; i++) {
    const uint32_t x = m_unit.get(i);
    m_unit.set(i, (x << 1) | carry);
    carry = x >> 31;
  }
}

void ZtLongValue::shr() { shr(1); }

void ZtLongValue::shr(uint32_t n) {
  const uint32_t q = n / 32;
  const uint32_t r = n % 32;
  const uint32_t len = m_unit.length();
  if (q >= len) {
    m_unit.clear();
    return;
  }
  for (uint32_t i = 0; i < len; i++) {
    uint32_t x = m_unit.get(i + q) >> r;
    if (r != 0) x |= m_unit.get(i + q + 1) << (32 - r);
    // Only limbs at or above i are read, and they are still unwritten.
    m_unit.set(i, x);
  }
}

void ZtLongValue::add(const ZtLongValue& other) {
  const uint32_t n = std::max(m_unit.length(), other.m_unit.length());
  m_unit.reserve(n);
  uint32_t carry = 0;
  for (uint32_t i = 0; i <= n; i++) {
    const uint64_t s =
        uint64_t(m_unit.get(i)) + other.m_unit.get(i) + carry;
    m_unit.set(i, uint32_t(s));
    carry = uint32_t(s >> 32);
  }
}

void ZtLongValue::subtract(const ZtLongValue& other) {
  const uint32_t n = m_unit.length();
  uint32_t borrow = 0;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t s = other.m_unit.get(i) + borrow;
    if (s < borrow) continue;  // all ones plus a borrow: limb stays, borrow stays
    const uint32_t x = m_unit.get(i);
    m_unit.set(i, x - s);
    borrow = x < s ? 1 : 0;
  }
}

void ZtLongValue::mul(const ZtLongValue& x, const ZtLongValue& y) {
  m_unit.fast_mul(x.m_unit, y.m_unit, x.bits() + y.bits());
}

void ZtLongValue::mulLow(const ZtLongValue& x, const ZtLongValue& y,
                         uint32_t keep) {
  m_unit.fast_mul(x.m_unit, y.m_unit, keep);
}

bool ZtLongValue::divide(const ZtLongValue& x, const ZtLongValue& y,
                         ZtLongValue& remainder) {
  if (y.is_zero()) {
    // Division by zero has no quotient; the remainder keeps the dividend.
    remainder.copy(x);
    if (&remainder != this) m_unit.clear();
    return false;
  }
  // Work on private values: the quotient, remainder and operands may alias.
  ZtLongValue q, r, m, s;
  r.copy(x);
  m.copy(y);
  s.init(1);
  // Align m with the top of r in one step instead of bit by bit.
  if (r.bits() > m.bits()) {
    const uint32_t d = r.bits() - m.bits();
    for (uint32_t i = 0; i < d; i++) {
      m.shl();
      s.shl();
    }
  }
  while (r.cf(y) >= 0) {
    while (r.cf(m) < 0) {
      m.shr(1);
      s.shr(1);
    }
    r.subtract(m);
    q.add(s);
  }
  swap(q);
  remainder.swap(r);
  return true;
}
