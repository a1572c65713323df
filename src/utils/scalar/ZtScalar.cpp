/*
 * Implements scalar arithmetic by matching operator spellings. Each binary eval takes the larger
 * kind of its two operands and reads both operands as that kind. It then hands them to integerOp,
 * floatOp or stringOp. Each of these compares op against its own list of symbol and word spellings
 * and answers the kind's zero when none matches. Integer arithmetic goes through unsigned helpers,
 * so overflow wraps. Comparisons and logical operators answer 0 or 1.
 */
#include "utils/scalar/ZtScalar.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "utils/text/ZtSplit.h"
#include "utils/record/ZtStringList.h"

namespace {

// Exact, case-sensitive comparison of the whole spelling: "ADD" or " +" matches nothing.
bool isOp(const ZtString& op, const char* name) { return std::strcmp(op.value(), name) == 0; }

bool isAny(const ZtString& op, const char* a, const char* b) { return isOp(op, a) || isOp(op, b); }

bool isAny(const ZtString& op, const char* a, const char* b, const char* c) {
  return isOp(op, a) || isOp(op, b) || isOp(op, c);
}

// Sums, differences, products and shifts wrap in 32-bit two's complement.
// Going through unsigned values keeps that free of signed overflow.
int wrap(uint32_t u) { return static_cast<int>(u); }
int addWrap(int x, int y) { return wrap(uint32_t(x) + uint32_t(y)); }
int subWrap(int x, int y) { return wrap(uint32_t(x) - uint32_t(y)); }
int mulWrap(int x, int y) { return wrap(uint32_t(x) * uint32_t(y)); }
int negWrap(int x) { return wrap(0u - uint32_t(x)); }
// Only the low five bits of the count are used: a count of 33 shifts by 1, and a count of -1
// shifts by 31.
int shiftLeft(int x, int y) { return wrap(uint32_t(x) << (uint32_t(y) & 31u)); }
// Copies the sign bit into the vacated bits.
int shiftRight(int x, int y) {
  uint32_t n = uint32_t(y) & 31u;
  uint32_t u = uint32_t(x);
  // For x = -8 and y = 1: ~u is 7, shifted it is 3, and inverted it is -4, as an arithmetic shift
  // gives.
  return wrap(x < 0 ? ~(~u >> n) : u >> n);
}

// The smallest integer divided by -1 has no 32-bit quotient: it wraps to
// itself, and the remainder is 0.
int divide(int x, int y) {
  // A zero divisor counts as 1, so 7 / 0 gives 7.
  if (y == 0) y = 1;
  if (y == -1) return negWrap(x);
  // C++ division truncates toward zero: -7 / 2 gives -3.
  return x / y;
}
int remainder(int x, int y) {
  // A divisor of 0 and a divisor of -1 both give 0. Other divisors keep the sign of the dividend:
  // -7 % 2 gives -1.
  if (y == 0 || y == -1) return 0;
  return x % y;
}

int integerOp(const ZtString& op, int x, int y) {
  // The first spelling that matches decides. "&" and "|" have no word forms, and an unknown op
  // such as "**" gives 0.
  if (isAny(op, "/", "div")) return divide(x, y);
  if (isAny(op, "%", "mod")) return remainder(x, y);
  if (isAny(op, "*", "mul")) return mulWrap(x, y);
  if (isAny(op, "^", "xor")) return x ^ y;
  if (isAny(op, "+", "add")) return addWrap(x, y);
  if (isAny(op, "-", "sub")) return subWrap(x, y);
  if (isOp(op, "&")) return x & y;
  if (isOp(op, "|")) return x | y;
  if (isAny(op, "&&", "and")) return x != 0 && y != 0;
  if (isAny(op, "||", "or")) return x != 0 || y != 0;
  if (isAny(op, "<<", "ls")) return shiftLeft(x, y);
  if (isAny(op, ">>", "rs")) return shiftRight(x, y);
  // "=" is only a test of equality here, never an assignment.
  if (isAny(op, "=", "==", "eq")) return x == y;
  if (isAny(op, "!=", "ne", "<>")) return x != y;
  if (isAny(op, "<", "lt")) return x < y;
  if (isAny(op, ">", "gt")) return x > y;
  if (isAny(op, "<=", "le")) return x <= y;
  if (isAny(op, ">=", "ge")) return x >= y;
  // For integers, in and has reduce to equality: 3 in 3 gives 1.
  if (isAny(op, "in", "has")) return x == y;
  if (isOp(op, "max")) return x > y ? x : y;
  if (isOp(op, "min")) return x < y ? x : y;
  return 0;
}

float truth(bool b) { return b ? 1.0f : 0.0f; }

float floatOp(const ZtString& op, float x, float y) {
  // A zero divisor counts as 1 here too. "%", "^", bitwise and shift operators are not listed, so
  // on floats they give 0.
  if (isAny(op, "/", "div")) return x / (y == 0.0f ? 1.0f : y);
  if (isAny(op, "*", "mul")) return x * y;
  if (isAny(op, "+", "add")) return x + y;
  if (isAny(op, "-", "sub")) return x - y;
  if (isAny(op, "&&", "and")) return truth(x != 0.0f && y != 0.0f);
  if (isAny(op, "||", "or")) return truth(x != 0.0f || y != 0.0f);
  if (isAny(op, "=", "==", "eq")) return truth(x == y);
  // "<>" means "!=" here as it does for integers.
  if (isAny(op, "!=", "ne", "<>")) return truth(x != y);
  if (isAny(op, "<", "lt")) return truth(x < y);
  if (isAny(op, ">", "gt")) return truth(x > y);
  if (isAny(op, "<=", "le")) return truth(x <= y);
  if (isAny(op, ">=", "ge")) return truth(x >= y);
  if (isAny(op, "in", "has")) return truth(x == y);
  if (isOp(op, "max")) return x > y ? x : y;
  if (isOp(op, "min")) return x < y ? x : y;
  return 0.0f;
}

// Whether item equals one of the comma-separated items of list.
bool listHolds(const ZtString& list, const ZtString& item) {
  ZtStringList items;
  ZtSplit::split(list, items);
  // Only a whole item matches: "ab" is not in "abc,d".
  return items.find(item) >= 0;
}

int stringOp(const ZtString& op, ZtScalar& a, ZtScalar& b) {
  // Once one operand is a string, a numeric operand on the other side is printed first, so 5 and
  // "5" compare equal. Only equality, inequality, logic and membership exist for strings. "<",
  // arithmetic and "<>" give 0.
  if (isAny(op, "=", "==", "eq")) return a.stringvalue() == b.stringvalue();
  if (isAny(op, "!=", "ne")) return a.stringvalue() != b.stringvalue();
  // The logical operators judge strings by their integer values.
  if (isAny(op, "and", "&&")) return a.integervalue() != 0 && b.integervalue() != 0;
  if (isAny(op, "or", "||")) return a.integervalue() != 0 || b.integervalue() != 0;
  if (isOp(op, "in")) {
    // in looks for a among the items of b; has runs the same test with the operands swapped.
    const ZtString& item = a.stringvalue();
    return listHolds(b.stringvalue(), item);
  }
  if (isOp(op, "has")) {
    const ZtString& item = b.stringvalue();
    return listHolds(a.stringvalue(), item);
  }
  return 0;
}

}  // namespace

ZtScalar::ZtScalar() : m_kind(ZT_SCALAR_INTEGER), m_integer(0), m_float(0.0f) {}

ZtScalar::ZtScalar(int v) : m_kind(ZT_SCALAR_INTEGER), m_integer(v), m_float(0.0f) {}

ZtScalar::ZtScalar(float x) : m_kind(ZT_SCALAR_FLOAT), m_integer(0), m_float(x) {}

// Delegating first sets every field before value reads the text. A numeric text leaves m_text
// empty.
ZtScalar::ZtScalar(const ZtString& text) : ZtScalar() { value(text); }

int ZtScalar::type() const { return 73; }

void ZtScalar::value(const ZtString& text) {
  // The length check keeps the empty text a string. Integer is tried first, so "12" becomes an
  // integer and "1.5" a float.
  if (text.length() > 0 && text.isinteger()) {
    setInteger(text.integervalue());
  } else if (text.length() > 0 && text.isfloat()) {
    setFloat(text.floatvalue());
  } else {
    m_kind = ZT_SCALAR_STRING;
    m_text = text;
  }
}

int ZtScalar::integervalue() const {
  switch (m_kind) {
    case ZT_SCALAR_INTEGER:
      return m_integer;
    case ZT_SCALAR_FLOAT:
      // A float beyond the 32-bit range has no integer: saturate rather
      // than convert out of range.
      if (std::isnan(m_float)) return 0;
      // 2147483648 is 2^31. INT_MAX itself rounds up to 2^31 as a float, so the test must be >= to
      // catch it.
      if (m_float >= 2147483648.0f) return INT_MAX;
      if (m_float <= -2147483648.0f) return INT_MIN;
      // Truncates toward zero: -2.7 gives -2.
      return static_cast<int>(m_float);
    case ZT_SCALAR_STRING:
      return m_text.integervalue();
    default:
      return 0;
  }
}

float ZtScalar::floatvalue() const {
  switch (m_kind) {
    case ZT_SCALAR_INTEGER:
      return static_cast<float>(m_integer);
    case ZT_SCALAR_FLOAT:
      return m_float;
    case ZT_SCALAR_STRING:
      return m_text.floatvalue();
    default:
      return 0.0f;
  }
}

ZtString& ZtScalar::stringvalue() {
  if (m_kind == ZT_SCALAR_INTEGER) {
    // The returned reference points into this scalar, so a later stringvalue or value call on it
    // may overwrite the text.
    m_text = m_integer;
  } else if (m_kind == ZT_SCALAR_FLOAT) {
    m_text.copy(m_float);
  }
  return m_text;
}

void ZtScalar::setInteger(int v) {
  m_kind = ZT_SCALAR_INTEGER;
  m_integer = v;
}

void ZtScalar::setFloat(float x) {
  m_kind = ZT_SCALAR_FLOAT;
  m_float = x;
}

void ZtScalar::eval(const ZtString& op, ZtScalar& a, ZtScalar& b, ZtScalar& result) {
  // For 3 + 1.5, k is ZT_SCALAR_FLOAT and the result is 4.5. An integer meeting a string combines
  // as strings.
  int k = a.m_kind > b.m_kind ? a.m_kind : b.m_kind;
  // Every result is computed before result is written: it may be a or b.
  if (k == ZT_SCALAR_INTEGER) {
    result.setInteger(integerOp(op, a.integervalue(), b.integervalue()));
  } else if (k == ZT_SCALAR_FLOAT) {
    result.setFloat(floatOp(op, a.floatvalue(), b.floatvalue()));
  } else {
    // String operations answer an integer 0 or 1, never a string.
    result.setInteger(stringOp(op, a, b));
  }
}

void ZtScalar::eval(const ZtString& op, ZtScalar& a, ZtScalar& result) {
  // "--" also negates. A spelling that is neither negation nor inversion, such as "~", yields the
  // kind's zero.
  bool negate = isAny(op, "-", "--");
  bool invert = isAny(op, "!", "not");
  if (a.m_kind == ZT_SCALAR_INTEGER) {
    int x = a.m_integer;
    // !0 gives 1; any other value gives 0, so !5 is 0.
    result.setInteger(negate ? negWrap(x) : invert ? x == 0 : 0);
  } else if (a.m_kind == ZT_SCALAR_FLOAT) {
    float x = a.m_float;
    // Negating a float needs no wrapping: it only flips the sign.
    result.setFloat(negate ? -x : invert ? truth(x == 0.0f) : 0.0f);
  } else {
    // No operator applies to a string: the result is an empty string.
    result.m_kind = ZT_SCALAR_STRING;
    result.m_text = "";
  }
}
