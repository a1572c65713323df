/*
 * Signed arithmetic on top of ZtLongValue: each operator works on the unsigned magnitude and picks
 * the result's sign itself. normalize() runs after each change, so a zero never keeps a sign flag.
 * Division goes through the static divide(), which fills both the quotient and the remainder; /, %
 * and /= keep only the part they need. gcd, modinv and modexp are built from these operators.
 * modexp hands odd moduli to monty.
 */
#include "utils/bignum/ZtLong.h"

#include <cstdio>
#include <cstring>

#include "utils/base/ZtString.h"
#include "utils/bignum/monty.h"

ZtLong::ZtLong() : m_negative(0) {}

ZtLong::ZtLong(uint32_t x) : m_negative(0) { m_value.init(x); }

ZtLong::ZtLong(const ZtLong& other)
    : m_value(other.m_value), m_negative(other.m_negative) {}

ZtLong& ZtLong::operator=(const ZtLong& other) {
  m_value.copy(other.m_value);
  m_negative = other.m_negative;
  return *this;
}

// The limbs wipe themselves on release.
ZtLong::~ZtLong() = default;

// Called at the end of each arithmetic step; for example, 3 - 3 leaves no sign flag behind.
void ZtLong::normalize() {
  if (m_value.is_zero()) m_negative = 0;
}

void ZtLong::negative(bool on) {
  m_negative = on ? 1 : 0;
  normalize();
}

void ZtLong::swap(ZtLong& other) {
  m_value.swap(other.m_value);
  const int32_t n = m_negative;
  m_negative = other.m_negative;
  other.m_negative = n;
}

int ZtLong::cf(const ZtLong& other) const {
  const bool a = is_negative();
  const bool b = other.is_negative();
  if (a != b) return a ? -1 : 1;
  const int c = m_value.cf(other.m_value);
  return a ? -c : c;
}

ZtLong& ZtLong::operator+=(const ZtLong& other) {
  if (m_negative == other.m_negative) {
    m_value.add(other.m_value);
  } else if (m_value.cf(other.m_value) >= 0) {
    m_value.subtract(other.m_value);
  } else {
    // |this| < |other|: the result takes other's sign and magnitude |other| - |this|. For example,
    // -3 + 5 copies 5 and subtracts 3, giving +2.
    ZtLong old(*this);
    *this = other;
    m_value.subtract(old.m_value);
  }
  normalize();
  return *this;
}

ZtLong& ZtLong::operator-=(const ZtLong& other) {
  // Opposite signs add their magnitudes and keep this value's sign. For example, 3 - (-4) = 7 and
  // -3 - 4 = -7.
  if (m_negative != other.m_negative) {
    m_value.add(other.m_value);
  } else if (m_value.cf(other.m_value) >= 0) {
    m_value.subtract(other.m_value);
  } else {
    ZtLong old(*this);
    *this = other;
    m_value.subtract(old.m_value);
    // The magnitudes swapped roles, so the sign flips. For example, 3 - 5 copies 5, subtracts 3
    // and ends at -2.
    m_negative = m_negative ? 0 : 1;
  }
  normalize();
  return *this;
}

ZtLong& ZtLong::operator*=(const ZtLong& other) {
  // The flags are read before the multiply. For example, -2 * 3 gives sign 1 ^ 0 = 1.
  const int32_t sign = m_negative ^ other.m_negative;
  m_value.mul(m_value, other.m_value);
  m_negative = sign;
  normalize();
  return *this;
}

ZtLong& ZtLong::operator/=(const ZtLong& other) {
  ZtLong q, r;
  divide(*this, other, q, r);
  // The quotient is swapped in and the remainder is dropped with the locals.
  swap(q);
  return *this;
}

bool ZtLong::divide(const ZtLong& x, const ZtLong& y, ZtLong& q, ZtLong& r) {
  // Truncating division: for example, -7 / 2 gives magnitudes q 3 and r 1. The signs make q -3 and
  // r -1, and -3 * 2 + (-1) = -7.
  const int32_t qs = x.m_negative ^ y.m_negative;
  const int32_t rs = x.m_negative;
  ZtLongValue qv, rv;
  const bool ok = qv.divide(x.m_value, y.m_value, rv);
  q.m_value.swap(qv);
  q.m_negative = qs;
  q.normalize();
  r.m_value.swap(rv);
  r.m_negative = rs;
  r.normalize();
  return ok;
}

ZtLong operator+(const ZtLong& a, const ZtLong& b) {
  ZtLong r(a);
  r += b;
  return r;
}

ZtLong operator-(const ZtLong& a, const ZtLong& b) {
  ZtLong r(a);
  r -= b;
  return r;
}

ZtLong operator*(const ZtLong& a, const ZtLong& b) {
  ZtLong r(a);
  r *= b;
  return r;
}

ZtLong operator/(const ZtLong& a, const ZtLong& b) {
  ZtLong q, r;
  ZtLong::divide(a, b, q, r);
  return q;
}

ZtLong operator%(const ZtLong& a, const ZtLong& b) {
  ZtLong q, r;
  ZtLong::divide(a, b, q, r);
  return r;
}

namespace {

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void ZtLong::hex(const char* text, uint32_t n) {
  m_value.clear();
  m_negative = 0;
  if (text == nullptr) return;
  // The digits are placed straight into limbs from the least significant
  // end, which is the same as multiplying by 16 and adding per digit.  The
  // array is sized once, to the limbs the digits need.
  uint32_t digits = 0;
  // This first pass only counts digits, so the limb array can be sized before any limb is written.
  for (uint32_t i = 0; i < n; i++)
    if (hexValue(static_cast<unsigned char>(text[i])) >= 0) digits++;
  m_value.reserve(digits / 8 + (digits % 8 != 0 ? 1 : 0));
  uint32_t digit = 0;
  // Digit k, counted from the right end, goes to limb k / 8 at bit (k % 8) * 4. For example, "1f"
  // puts f in bits 0-3 and 1 in bits 4-7 of limb 0.
  for (uint32_t i = n; i > 0; i--) {
    const int d = hexValue(static_cast<unsigned char>(text[i - 1]));
    if (d < 0) continue;
    const uint32_t limb = digit / 8;
    const uint32_t shift = (digit % 8) * 4;
    m_value.setLimb(limb, m_value.limb(limb) | (uint32_t(d) << shift));
    digit++;
  }
}

void ZtLong::hex(const char* text) {
  hex(text, text == nullptr ? 0 : uint32_t(std::strlen(text)));
}

void ZtLong::hex(const ZtString& text) {
  hex(text.value(), uint32_t(text.length()));
}

bool ZtLong::decimal(const ZtString& text) {
  m_value.clear();
  m_negative = 0;
  const ZtLong ten(10);
  // Horner's rule: for "42", 0 * 10 + 4 = 4, then 4 * 10 + 2 = 42. Empty text leaves 0 and answers
  // true.
  for (int i = 0; i < text.length(); i++) {
    const unsigned char c = static_cast<unsigned char>(text.get(i));
    if (c < '0' || c > '9') {
      // Nothing was negated during the loop, so clearing the magnitude leaves a plain 0.
      m_value.clear();
      return false;
    }
    *this *= ten;
    *this += ZtLong(c - '0');
  }
  return true;
}

void ZtLong::stringvalue(ZtString& out) const {
  static const char kDigits[] = "0123456789abcdef";
  if (is_negative()) out += '-';
  const uint32_t n = m_value.limbs();
  if (n == 0) {
    out += '0';
    return;
  }
  // Each limb gives eight digits, with leading zeros included. For example, 0x1f prints as
  // "0000001f", so the count of digits is always even.
  for (uint32_t i = n; i > 0; i--) {
    const uint32_t limb = m_value.limb(i - 1);
    for (int shift = 28; shift >= 0; shift -= 4)
      out += kDigits[(limb >> shift) & 0xf];
  }
}

ZtString ZtLong::stringvalue() const {
  // Secure, since the digits may be those of key material.
  ZtString s;
  s.secure(1);
  stringvalue(s);
  return s;
}

void ZtLong::display() const {
  ZtString s = stringvalue();
  std::fwrite(s.value(), 1, size_t(s.length()), stdout);
  std::fputc('\n', stdout);
}

ZtLong gcd(const ZtLong& a, const ZtLong& b) {
  ZtLong x(a), y(b);
  x.negative(false);
  y.negative(false);
  // Euclid's algorithm with the two values taking turns as the divisor. For example, gcd(12, 18):
  // x = 12 % 18 = 12, y = 18 % 12 = 6, x = 12 % 6 = 0, answers 6.
  for (;;) {
    if (y.is_zero()) return x;
    x = x % y;
    if (x.is_zero()) return y;
    y = y % x;
  }
}

ZtLong modinv(const ZtLong& a, const ZtLong& m) {
  if (m <= ZtLong(1)) return ZtLong();
  // Reduce a into 0..m-1 so that the extended Euclid below ends on the
  // positive gcd.
  ZtLong c = a % m;
  if (c.is_negative()) c += m;
  // Extended Euclid: b and c run through the remainders, while i and j track the coefficient of a.
  // For example, with a 3 and m 7, i ends at -2 and is lifted to 5; 3 * 5 = 15 ≡ 1 mod 7.
  ZtLong j(1), i, b(m), x, y;
  while (!c.is_zero()) {
    x = b / c;
    y = b - x * c;
    b = c;
    c = y;
    y = j;
    j = i - j * x;
    i = y;
  }
  // A final remainder other than 1 means a and m share a factor.
  if (b != ZtLong(1)) return ZtLong();
  if (i.is_negative()) i += m;
  return i;
}

ZtLong modexp(const ZtLong& x, const ZtLong& e, const ZtLong& m) {
  if (m <= ZtLong(1)) return ZtLong();
  ZtLong exp(e);
  exp.negative(false);
  if (m.magnitude().test(0)) {
    monty mt(m);
    return mt.exp(x, exp);
  }
  // Montgomery reduction needs an odd modulus; square and multiply with
  // plain remainders instead.
  ZtLong result(1), t = x % m;
  if (t.is_negative()) t += m;
  const uint32_t n = exp.magnitude().bits();
  // Square and multiply from the lowest bit up: t holds x^(2^i). For example, e = 5 (binary 101)
  // multiplies in t at bits 0 and 2, giving x * x^4.
  for (uint32_t i = 0; i < n; i++) {
    if (exp.magnitude().test(i)) result = (result * t) % m;
    if (i + 1 < n) t = (t * t) % m;
  }
  return result % m;
}
