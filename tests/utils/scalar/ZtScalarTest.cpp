/*
 * Tests ZtScalar, a value of integer, float or string kind built from text or numbers, and
 * ZtReference, a counted base for name lookup. Each scalar test builds operands from text, applies
 * the static eval by operator name, and compares the result as "kind:text" through show. runBinary
 * also checks that eval leaves the kinds of both operands unchanged. The reference tests follow
 * the count through increments, copies and decrements to a single delete, then check name lookup
 * and the packed form.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/record/ZtPack.h"
#include "utils/scalar/ZtReference.h"
#include "utils/scalar/ZtScalar.h"

// Apart from the other test files compiled in the same batch.
namespace zt_scalar_test {

namespace {

// A scalar as kind letter and text: "i:3", "f:3.500000", "s:abc".
std::string show(ZtScalar& s) {
  const char* kinds = "ifs";
  // Kinds 0, 1 and 2 map to the letters i, f and s; any other kind shows as "?".
  std::string k = s.kind() >= 0 && s.kind() <= 2 ? std::string(1, kinds[s.kind()]) : "?";
  return k + ":" + s.stringvalue().value();
}

TEST(ZtScalar, ValueFromText) {
  struct Case {
    const char* text;
    const char* shown;
  };
  // A lone "-" is the integer 0, a leading "+" or "." makes a float, exponent forms and "1.2.3"
  // stay strings, and -2147483648 still fits the integer kind.
  const Case kCases[] = {
      {"12", "i:12"},       {"-3", "i:-3"},          {"-", "i:0"},
      {"+5", "f:5.000000"}, {".5", "f:0.500000"},    {"2.5", "f:2.500000"},
      {"1e5", "s:1e5"},     {"abc", "s:abc"},        {"", "s:"},
      {"1.2.3", "s:1.2.3"}, {"-2147483648", "i:-2147483648"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtScalar s{ZtString(c.text)};
    EXPECT_EQ(show(s), c.shown);
  }
}

TEST(ZtScalar, ConversionsBetweenKinds) {
  // A float becomes an integer by truncating toward zero, 2.9 to 2 and -2.9 to -2, and clamps to
  // the 32-bit range, so 1e20 gives 2147483647.
  ZtScalar f(2.9f);
  EXPECT_EQ(f.integervalue(), 2);
  ZtScalar g(-2.9f);
  EXPECT_EQ(g.integervalue(), -2);
  ZtScalar big(1e20f);
  EXPECT_EQ(big.integervalue(), 2147483647);
  ZtScalar small(-1e20f);
  EXPECT_EQ(small.integervalue(), -2147483647 - 1);
  ZtScalar i(7);
  EXPECT_FLOAT_EQ(i.floatvalue(), 7.0f);
  // "42abc" stays a string, yet its integer value reads the leading digits, 42.
  ZtScalar s{ZtString("42abc")};
  EXPECT_EQ(s.kind(), ZtScalar::ZT_SCALAR_STRING);
  EXPECT_EQ(s.integervalue(), 42);
  EXPECT_EQ(ZtScalar().type(), 73);
}

struct BinaryCase {
  const char* a;
  const char* op;
  const char* b;
  const char* result;
};

void runBinary(const BinaryCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const BinaryCase& c = cases[i];
    SCOPED_TRACE(std::string(c.a) + " " + c.op + " " + c.b);
    ZtScalar a{ZtString(c.a)};
    ZtScalar b{ZtString(c.b)};
    // Kinds are taken before eval, so the checks below show that eval never converts its operands
    // in place.
    int ka = a.kind(), kb = b.kind();
    ZtScalar r;
    ZtScalar::eval(ZtString(c.op), a, b, r);
    EXPECT_EQ(show(r), c.result);
    EXPECT_EQ(a.kind(), ka);
    EXPECT_EQ(b.kind(), kb);
  }
}

TEST(ZtScalar, IntegerOperators) {
  // Division truncates toward zero and a zero divisor gives the left operand for "/" and 0 for
  // "%". Shift counts wrap modulo 32: 1 << 33 uses 1 and gives 2, a count of -1 uses 31 and gives
  // -2147483648, and -8 >> 35 uses 3 and gives -1. "^" is xor, and unknown names such as "pow" or
  // the upper-case "ADD" give 0.
  const BinaryCase kCases[] = {
      {"7", "/", "2", "i:3"},       {"-7", "/", "2", "i:-3"},    {"-7", "%", "2", "i:-1"},
      {"7", "/", "0", "i:7"},       {"7", "%", "0", "i:0"},      {"7", "div", "2", "i:3"},
      {"7", "mod", "4", "i:3"},     {"6", "*", "7", "i:42"},     {"6", "mul", "-7", "i:-42"},
      {"6", "^", "3", "i:5"},       {"6", "xor", "3", "i:5"},    {"6", "&", "3", "i:2"},
      {"6", "|", "3", "i:7"},       {"2", "+", "3", "i:5"},      {"2", "add", "3", "i:5"},
      {"2", "-", "3", "i:-1"},      {"2", "sub", "3", "i:-1"},   {"2", "&&", "0", "i:0"},
      {"2", "and", "3", "i:1"},     {"2", "||", "0", "i:1"},     {"0", "or", "0", "i:0"},
      {"1", "<<", "33", "i:2"},     {"1", "ls", "-1", "i:-2147483648"},
      {"-8", ">>", "1", "i:-4"},    {"-8", "rs", "35", "i:-1"},  {"64", ">>", "3", "i:8"},
      {"3", "=", "3", "i:1"},       {"3", "==", "4", "i:0"},     {"3", "eq", "3", "i:1"},
      {"3", "!=", "4", "i:1"},      {"3", "ne", "3", "i:0"},     {"3", "<>", "4", "i:1"},
      {"3", "<", "4", "i:1"},       {"3", "lt", "3", "i:0"},     {"3", ">", "4", "i:0"},
      {"4", "gt", "3", "i:1"},      {"3", "<=", "3", "i:1"},     {"4", "le", "3", "i:0"},
      {"3", ">=", "4", "i:0"},      {"3", "ge", "3", "i:1"},     {"3", "in", "3", "i:1"},
      {"3", "has", "4", "i:0"},     {"2", "max", "9", "i:9"},    {"2", "min", "9", "i:2"},
      {"2", "pow", "9", "i:0"},     {"2", "ADD", "9", "i:0"},
  };
  runBinary(kCases, sizeof kCases / sizeof kCases[0]);
}

// The results that have no 32-bit value: division overflow is defined and
// arithmetic wraps in two's complement, shifts of negative values included.
TEST(ZtScalar, IntegerOverflowWraps) {
  // 65537 * 65537 is 2^32 + 131073, so after wrapping only 131073 is left; -2147483648 / -1 gives
  // -2147483648 and its remainder is 0.
  const BinaryCase kCases[] = {
      {"-2147483648", "/", "-1", "i:-2147483648"},
      {"-2147483648", "div", "-1", "i:-2147483648"},
      {"-2147483648", "%", "-1", "i:0"},
      {"-2147483648", "mod", "-1", "i:0"},
      {"7", "/", "-1", "i:-7"},
      {"7", "%", "-1", "i:0"},
      {"2147483647", "+", "1", "i:-2147483648"},
      {"-2147483648", "-", "1", "i:2147483647"},
      {"65537", "*", "65537", "i:131073"},
      {"-2147483648", "*", "-1", "i:-2147483648"},
      {"-1", "<<", "31", "i:-2147483648"},
      {"-3", "<<", "1", "i:-6"},
      {"1073741824", "<<", "1", "i:-2147483648"},
      {"-2147483648", ">>", "31", "i:-1"},
      {"2147483647", ">>", "31", "i:0"},
      {"-1", ">>", "-1", "i:-1"},
  };
  runBinary(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(ZtScalar, FloatOperators) {
  // One float operand makes the result a float, so 7 / 2.0 is 3.5 and truth values come out as 1.0
  // or 0.0. A zero divisor gives the left operand, while "%", shifts, "&" and "pow" give 0.0.
  const BinaryCase kCases[] = {
      {"7", "/", "2.0", "f:3.500000"},    {"7.0", "/", "0", "f:7.000000"},
      {"1.5", "*", "2", "f:3.000000"},    {"1.5", "+", "2", "f:3.500000"},
      {"1.5", "-", "2", "f:-0.500000"},   {"1.5", "&&", "0", "f:0.000000"},
      {"1.5", "and", "2", "f:1.000000"},  {"0.0", "||", "2", "f:1.000000"},
      {"0.0", "or", "0", "f:0.000000"},   {"3.0", "<", "4", "f:1.000000"},
      {"3.0", ">", "4", "f:0.000000"},    {"3.0", "<=", "3", "f:1.000000"},
      {"3.0", ">=", "4", "f:0.000000"},   {"3.0", "==", "3", "f:1.000000"},
      {"3.0", "!=", "3", "f:0.000000"},   {"3.0", "<>", "4", "f:1.000000"},
      {"3.0", "<>", "3", "f:0.000000"},   {"3.0", "in", "3", "f:1.000000"},
      {"2.5", "min", "9", "f:2.500000"},  {"2.5", "max", "9", "f:9.000000"},
      {"7.5", "%", "2", "f:0.000000"},    {"7.5", "<<", "1", "f:0.000000"},
      {"7.5", "&", "1", "f:0.000000"},    {"7.5", "pow", "1", "f:0.000000"},
  };
  runBinary(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(ZtScalar, StringOperators) {
  // "in" looks for the left operand in a comma-separated list on the right and "has" for the right
  // operand in a list on the left; spaces after commas are allowed, and 2.5 matches the text
  // "2.500000". Arithmetic, ordering and "<>" on strings give 0, while "&&" and "||" take each
  // operand's leading number, so "2x" and "3y" give 1.
  const BinaryCase kCases[] = {
      {"b", "in", "a, b, c", "i:1"},  {"a,b", "has", "b", "i:1"},  {"a", "in", "x", "i:0"},
      {"3", "in", "1,2,3", "i:1"},    {"2.5", "in", "2.500000,x", "i:1"},
      {"abc", "+", "1", "i:0"},       {"abc", "<", "abd", "i:0"},  {"abc", "max", "1", "i:0"},
      {"abc", "=", "abc", "i:1"},     {"abc", "eq", "abd", "i:0"}, {"5", "=", "5x", "i:0"},
      {"abc", "!=", "abd", "i:1"},    {"abc", "ne", "abc", "i:0"}, {"abc", "<>", "abd", "i:0"},
      {"2x", "&&", "3y", "i:1"},      {"2x", "and", "y", "i:0"},   {"abc", "||", "1x", "i:1"},
      {"abc", "or", "x", "i:0"},      {"0", "or", "5x", "i:1"},
  };
  runBinary(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(ZtScalar, UnaryOperators) {
  struct Case {
    const char* op;
    const char* a;
    const char* result;
  };
  // "--" negates like "-", negating -2147483648 wraps back to itself, "~" gives 0, and a string
  // operand gives an empty string.
  const Case kCases[] = {
      {"!", "0", "i:1"},          {"not", "7", "i:0"},          {"--", "5", "i:-5"},
      {"-", "-2147483648", "i:-2147483648"},                    {"~", "5", "i:0"},
      {"!", "0.0", "f:1.000000"}, {"not", "2.5", "f:0.000000"}, {"-", "2.5", "f:-2.500000"},
      {"~", "2.5", "f:0.000000"}, {"!", "abc", "s:"},           {"-", "abc", "s:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.a);
    ZtScalar a{ZtString(c.a)};
    // The result starts as a string, so the checks show that eval replaces both its kind and its
    // text.
    ZtScalar r{ZtString("stale")};
    ZtScalar::eval(ZtString(c.op), a, r);
    EXPECT_EQ(show(r), c.result);
  }
}

TEST(ZtScalar, ResultMayBeAnOperand) {
  ZtScalar a(20);
  ZtScalar b(22);
  // The result may be the same object as an operand: 20 + 22 lands in a and gives 42.
  ZtScalar::eval(ZtString("+"), a, b, a);
  EXPECT_EQ(show(a), "i:42");
  ZtScalar s{ZtString("x")};
  ZtScalar::eval(ZtString("="), s, s, s);
  EXPECT_EQ(show(s), "i:1");
  ZtScalar n(5);
  // The two-scalar eval is the unary form, here with the operand as its own result.
  ZtScalar::eval(ZtString("-"), n, n);
  EXPECT_EQ(show(n), "i:-5");
}

// Counts its own destruction through the given pointer, so the test can see whether the last
// decrement led to exactly one delete.
class CountingReference : public ZtReference {
 public:
  explicit CountingReference(int* deleted) : m_deleted(deleted) {}
  ~CountingReference() override { ++*m_deleted; }
  bool isvalid(const ZtString& name) override { return name == ZtString("x"); }
  bool isvariable(const ZtString&) override { return false; }

 private:
  int* m_deleted;
};

TEST(ZtReference, HoldersAndCopies) {
  int deleted = 0;
  auto* r = new CountingReference(&deleted);
  EXPECT_EQ(r->count(), 0);
  r->increment();
  r->increment();
  r->increment();
  EXPECT_EQ(r->count(), 3);

  // A copy starts with a count of 0 rather than the source's 3.
  CountingReference copy(*r);
  EXPECT_EQ(copy.count(), 0);
  copy.increment();
  // Assignment keeps the target's own count, 1, not the source's 3.
  copy = *r;
  EXPECT_EQ(copy.count(), 1);

  // The holders let go one by one; the last one deletes.
  for (int i = 0; i < 3; ++i) {
    r->decrement();
    // Only the third decrement brings the count below 1, so the object is deleted once.
    if (r->count() < 1) delete r;
  }
  EXPECT_EQ(deleted, 1);
}

TEST(ZtReference, ResolvesNamesToThemselvesAndPacksEmpty) {
  int deleted = 0;
  CountingReference r(&deleted);
  ZtString out("old");
  // With no variables, value writes the name itself over the earlier text of out.
  r.value(ZtString("frame"), out);
  EXPECT_EQ(out, ZtString("frame"));
  EXPECT_TRUE(r.isvalid(ZtString("x")));
  EXPECT_EQ(r.type(), 180);
  EXPECT_STREQ(r.typeXML(), "reference");

  // Packing a reference writes four bytes and nothing else.
  ASSERT_TRUE(r.pack());
  ASSERT_EQ(r.packSize(), 4);
  EXPECT_EQ(std::string(r.packContents(), 4), std::string("\0\0\0\1", 4));
  // Items addressed to a reference are passed over.
  const char bytes[] = {0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 9};
  EXPECT_EQ(r.unpack(bytes, sizeof bytes), 0);
}

}  // namespace

}  // namespace zt_scalar_test
