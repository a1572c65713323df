#ifndef ZT_SCALAR_H
#define ZT_SCALAR_H

#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"

// One operand or result of an expression: a 32-bit integer, a
// single-precision float or a text.  Only the field of the current kind has
// meaning; the text field doubles as a cache that stringvalue() rewrites
// for the numeric kinds.  A scalar has no record form.
//
// When two operands meet, the larger kind decides how they combine: string
// over float over integer.  No operation fails: a divisor of 0 counts as 1
// and an operator a kind does not know yields that kind's zero.
class ZtScalar : public ZtBase {
 public:
  // The kind numbers are compared by size: keep their order.
  enum Kind { ZT_SCALAR_INTEGER = 0, ZT_SCALAR_FLOAT = 1, ZT_SCALAR_STRING = 2 };

  // Integer 0, empty text.
  ZtScalar();
  explicit ZtScalar(int v);
  explicit ZtScalar(float x);
  // As value(text).
  explicit ZtScalar(const ZtString& text);

  // 73.
  int type() const override;

  // Integer text (ZtString::isinteger) gives an integer, float text
  // (ZtString::isfloat) a float, anything else (the empty text included)
  // a string.  The text field is written only for a string.
  void value(const ZtString& text);

  int kind() const { return m_kind; }

  // The value as an integer: a float truncated toward zero (saturating at
  // the 32-bit limits, NaN gives 0), a text read by ZtString::integervalue.
  int integervalue() const;
  // The value as a float: a text read by ZtString::floatvalue.
  float floatvalue() const;
  // Rewrites the text field from the value ("%d" for an integer, "%f" for
  // a float) and returns it; a string's text is returned as it is.  The
  // kind does not change.
  ZtString& stringvalue();

  // Applies the binary operator op (matched exactly) to a and b and writes
  // the result into result, which may be a or b itself.  The operands keep
  // their kinds and values; their text caches may be refreshed.
  static void eval(const ZtString& op, ZtScalar& a, ZtScalar& b, ZtScalar& result);
  // Applies the unary operator op to a; result may be a itself.
  static void eval(const ZtString& op, ZtScalar& a, ZtScalar& result);

 private:
  void setInteger(int v);
  void setFloat(float x);

  int m_kind;
  int m_integer;
  float m_float;
  ZtString m_text;
};

#endif
