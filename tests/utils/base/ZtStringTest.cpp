/*
 * Tests ZtString, a byte string that keeps its own length and capacity, can be undefined or
 * defined and empty, and has a secure flag that hides and wipes its contents. The tests see the
 * capacity only through the text `_debug_info` prints, which `capacityOf` parses. The
 * `ZtStringReleases` fixture puts `recordRelease` in as the release hook for each test and puts
 * the old hook back afterwards. That lets tests read every buffer a string gives up, byte by byte.
 * The cases trace one growth rule, 4 * (length + 1) with a floor of 16, through copies, appends,
 * moves and secure reuse.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/base/ZtString.h"

// Apart from the other test files compiled in the same batch.
namespace zt_string_test {

namespace {

// The bytes of a string, NUL bytes included, for exact comparisons.
std::string bytes(const ZtString& s) { return std::string(s.value(), s.length()); }

// `CaptureStdout` and `GetCapturedStdout` must pair up around the one call, so the text returned
// is exactly what `_debug_info` printed.
std::string debugInfo(const ZtString& s) {
  testing::internal::CaptureStdout();
  s._debug_info();
  return testing::internal::GetCapturedStdout();
}

// The capacity is only shown by _debug_info.
int capacityOf(const ZtString& s) {
  // For "ZtString:\n\tsize: 16\n..." the marker is found and `atoi` reads 16, stopping at the
  // newline.
  std::string info = debugInfo(s);
  size_t at = info.find("\tsize: ");
  // The 7 skips the marker (tab, "size", colon, space); -1 stands for output without the marker.
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 7);
}

// Records every buffer that a string releases.
struct Released {
  int capacity;
  // The whole capacity is kept, not just up to the length, so bytes past the terminator can be
  // checked for left-over contents too.
  std::string bytes;  // all capacity bytes at the moment of release
};
// Null outside the fixture, so the hook records nothing for other tests.
std::vector<Released>* g_released = nullptr;

void recordRelease(const char* buffer, int capacity) {
  // `buffer` is read for all `capacity` bytes here, so each released buffer must still hold that
  // many readable bytes when the hook runs.
  if (g_released != nullptr) g_released->push_back({capacity, std::string(buffer, capacity)});
}

class ZtStringReleases : public testing::Test {
 protected:
  void SetUp() override {
    g_released = &released;
    // The vector is in place before the hook goes in, so the very first release is recorded. The
    // hook that was there before is kept to be put back.
    previous = ZtString::_setReleaseHook(recordRelease);
  }
  void TearDown() override {
    // The old hook is put back first, and only then does the pointer go null, so no other test
    // keeps recording into this fixture.
    ZtString::_setReleaseHook(previous);
    g_released = nullptr;
  }
  // An empty string counts as all zero, because `find_first_not_of` finds nothing in it.
  static bool allZero(const std::string& b) { return b.find_first_not_of('\0') == std::string::npos; }

  std::vector<Released> released;
  ZtString::ReleaseHook previous = nullptr;
};

TEST(ZtString, TypeIs72ThroughTheBase) {
  ZtString s;
  const ZtBase& b = s;
  // The call goes through a `ZtBase` reference, so 72 comes from the override.
  EXPECT_EQ(b.type(), 72);
}

TEST(ZtString, UndefinedReadsAsEmpty) {
  struct Case { const char* name; ZtString s; };
  const Case kCases[] = {
      {"default", ZtString()},
      {"null text", ZtString(static_cast<const char*>(nullptr))},
      {"null with count", ZtString(nullptr, 3)},
      {"count 0", ZtString("abc", 0)},
      {"negative count", ZtString("abc", -1)},
      {"copy of undefined", ZtString(ZtString())},
  };
  // Every way of giving no usable text gives an undefined string. Even so, `value()` is a non-null
  // pointer to an empty text, so callers can read it unchecked.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.s.isundef());
    EXPECT_EQ(c.s.length(), 0);
    ASSERT_NE(c.s.value(), nullptr);
    EXPECT_STREQ(c.s.value(), "");
  }
}

TEST(ZtString, ClearAndEmptyCopiesNeverAllocate) {
  ZtString s;
  s.clear();
  EXPECT_TRUE(s.isundef());

  // "" is a defined text and gets the 16-byte floor; `capacityOf` shows how it differs from the
  // undefined string.
  ZtString defined("");  // the empty text: a 16-byte buffer
  EXPECT_FALSE(defined.isundef());
  EXPECT_EQ(capacityOf(defined), 16);
  ZtString target;
  // An undefined target stays undefined when the source has length 0, so no buffer is made for
  // nothing.
  target = defined;  // length-0 source: clears, and clearing never allocates
  EXPECT_TRUE(target.isundef());
  target.copy("x", 0);
  EXPECT_TRUE(target.isundef());

  // An explicit empty C text, unlike a length-0 `ZtString`, defines the target.
  target = "";
  EXPECT_FALSE(target.isundef());
  EXPECT_EQ(target.length(), 0);
  EXPECT_EQ(capacityOf(target), 16);

  ZtString kept("hello");
  int cap = capacityOf(kept);
  // Clearing a defined string keeps its buffer and capacity; only the length drops to 0.
  kept.clear();
  EXPECT_FALSE(kept.isundef());
  EXPECT_EQ(kept.length(), 0);
  EXPECT_EQ(capacityOf(kept), cap);

  ZtString assigned("hello");
  // The target was defined, so it stays defined and keeps its buffer, unlike the undefined target
  // above.
  assigned = ZtString();  // a length-0 source clears a defined target
  EXPECT_FALSE(assigned.isundef());
  EXPECT_EQ(assigned.length(), 0);
  EXPECT_EQ(capacityOf(assigned), cap);
}

TEST(ZtString, GrowthSizes) {
  ZtString s;
  s.append("abc");
  // 4 * (3 + 1) = 16, which is also the floor.
  EXPECT_EQ(capacityOf(s), 16);
  s.append("abcdefghijklmnopqrst");
  EXPECT_EQ(s.length(), 23);
  // 3 + 20 = 23 bytes need 24 with the terminator, over 16, so the buffer becomes 4 * 24 = 96.
  EXPECT_EQ(capacityOf(s), 96);

  ZtString one;
  one.append("abcdefghijklmno");  // 15 bytes: 4 * 16 = 64
  EXPECT_EQ(capacityOf(one), 64);
  ZtString full;
  full.append("abc");
  // 3 + 12 = 15 bytes plus the terminator fill the 16 bytes exactly, so nothing grows.
  full.append("defghijklmno");  // 15 bytes in a 16-byte buffer
  EXPECT_EQ(capacityOf(full), 16);
  full.append('p');  // 4 * (15 + 2)
  // The 16th byte no longer fits, so the buffer becomes 4 * (16 + 1) = 68.
  EXPECT_EQ(capacityOf(full), 68);

  ZtString replaced("ab");  // 16
  replaced.copy("abcdefghijklmnopqrst");  // 4 * (20 + 1)
  EXPECT_EQ(capacityOf(replaced), 84);
  // 3 bytes fit in 84, so the buffer stays and the old bytes past the new terminator are not
  // checked here.
  replaced.copy("xyz");  // fits: no new buffer
  EXPECT_EQ(capacityOf(replaced), 84);
  EXPECT_EQ(bytes(replaced), "xyz");
}

// Replacing the contents with text exactly as long as the buffer needs a
// new buffer (the terminating zero does not fit); one byte less fits.
// Every replacing form, at two capacities.
TEST(ZtString, ReplacementAtTheBufferBoundary) {
  // Each replacing form is a plain function pointer, so the same boundary cases run against all
  // six.
  struct Form {
    const char* name;
    void (*replace)(ZtString& s, const std::string& text);
  };
  const Form kForms[] = {
      {"copy(text)", [](ZtString& s, const std::string& t) { s.copy(t.c_str()); }},
      {"copy(bytes, n)",
       [](ZtString& s, const std::string& t) { s.copy(t.data(), int(t.size())); }},
      {"copy(string)",
       [](ZtString& s, const std::string& t) { s.copy(ZtString(t.data(), int(t.size()))); }},
      {"= text", [](ZtString& s, const std::string& t) { s = t.c_str(); }},
      {"= string", [](ZtString& s, const std::string& t) { s = ZtString(t.data(), int(t.size())); }},
      {"= string pointer",
       [](ZtString& s, const std::string& t) {
         // The source lives until the assignment through its address has finished.
         ZtString src(t.data(), int(t.size()));
         s = &src;
       }},
  };
  struct Capacity {
    const char* start;  // contents that give the capacity
    int capacity;
  };
  // "ab" gives the floor of 16, and the 16-byte text gives 4 * (16 + 1) = 68.
  const Capacity kCapacities[] = {{"ab", 16}, {"0123456789abcdef", 68}};
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-";
  for (const Capacity& c : kCapacities) {
    for (const Form& f : kForms) {
      // n = capacity - 1 still fits with its terminator; n = capacity does not.
      for (int n : {c.capacity - 1, c.capacity}) {
        SCOPED_TRACE(std::string(f.name) + " of " + std::to_string(n) + " bytes into capacity " +
                     std::to_string(c.capacity));
        std::string t;
        while (int(t.size()) < n) t += alphabet[t.size() % alphabet.size()];
        ZtString s(c.start);
        ASSERT_EQ(capacityOf(s), c.capacity);
        f.replace(s, t);
        EXPECT_EQ(bytes(s), t);
        EXPECT_EQ(s.length(), n);
        EXPECT_EQ(s.value()[n], '\0');
        // For capacity 16, 15 bytes keep 16 and 16 bytes give 4 * 17 = 68; for 68, 67 bytes keep
        // 68 and 68 bytes give 276.
        EXPECT_EQ(capacityOf(s), n < c.capacity ? c.capacity : 4 * (n + 1));
      }
    }
  }
}

// Floats come out with six decimals; the largest float prints all of its 39 integer digits.
TEST(ZtString, NumbersAsText) {
  struct Case { const char* name; ZtString s; const char* text; };
  const Case kCases[] = {
      {"int", ZtString(-42), "-42"},
      {"int min", ZtString(INT_MIN), "-2147483648"},
      {"long long", ZtString(-9223372036854775807LL - 1), "-9223372036854775808"},
      {"float", ZtString(1.5f), "1.500000"},
      {"negative float", ZtString(-0.25f), "-0.250000"},
      {"largest float", ZtString(3.40282346638528859811704183484516925440e+38f),
       "340282346638528859811704183484516925440.000000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes(c.s), c.text);
  }
}

TEST(ZtString, CopyRules) {
  ZtString s("hello");
  // A null source changes nothing, whether or not a count comes with it.
  s.copy(nullptr, 3);
  EXPECT_EQ(bytes(s), "hello");
  s.copy(static_cast<const char*>(nullptr));
  EXPECT_EQ(bytes(s), "hello");
  // A source inside the string's own buffer leaves it unchanged here, as the existing comment
  // says, whatever count is given.
  s.copy(s.value(), 2);  // the own buffer: unchanged
  EXPECT_EQ(bytes(s), "hello");
  s.copy(s.value());
  EXPECT_EQ(bytes(s), "hello");
  s = static_cast<ZtString*>(nullptr);
  EXPECT_EQ(bytes(s), "hello");
  // A negative count in `copy` gives a defined empty string, unlike the constructor with -1, which
  // stays undefined.
  s.copy("xyz", -2);
  EXPECT_EQ(s.length(), 0);
  EXPECT_FALSE(s.isundef());

  // With an explicit count the NUL in the middle is copied as a byte like any other.
  s.copy(std::string("a\0b", 3).c_str(), 3);
  EXPECT_EQ(bytes(s), std::string("a\0b", 3));
  ZtString other("other");
  s = &other;
  EXPECT_EQ(bytes(s), "other");
  s = 17;
  EXPECT_EQ(bytes(s), "17");
  s.copy(2.5f);
  EXPECT_EQ(bytes(s), "2.500000");
  s.floatvalue(-1.0f);
  EXPECT_EQ(bytes(s), "-1.000000");
  // Self-assignment keeps the contents.
  s = s;
  EXPECT_EQ(bytes(s), "-1.000000");
}

TEST(ZtString, CopyTakesTheSecureFlag) {
  ZtString secret("pw");
  secret.secure(1);
  // The copy constructor takes the flag along.
  ZtString copied(secret);
  EXPECT_EQ(copied.secure(), 1);
  ZtString plain("x");
  // Assigning a plain string clears the flag, and assigning a secure one sets it, together with
  // the bytes.
  copied = plain;
  EXPECT_EQ(copied.secure(), 0);
  plain = secret;
  EXPECT_EQ(plain.secure(), 1);
  EXPECT_EQ(bytes(plain), "pw");
}

TEST(ZtString, Appending) {
  ZtString s;
  s.append('a');
  // Null sources, zero counts and empty texts add nothing. The counted "\0d" adds two bytes, NUL
  // included.
  s.append(nullptr, 4);
  s.append("bc", 0);
  s.append(std::string("\0d", 2).c_str(), 2);
  s.append(static_cast<const char*>(nullptr));
  s.append("");
  s += 'e';
  s += "fg";
  s += ZtString("h");
  s += ZtString();
  s += static_cast<ZtString*>(nullptr);
  ZtString i("i");
  s += &i;
  s += -3;
  s += 1234567890123LL;
  s += 0.5f;
  // a, \0d, e, f, g, h and i make 8 bytes; "-3" makes 10, the 13 digits 23, and "0.500000" 31.
  EXPECT_EQ(bytes(s), std::string("a\0defghi-312345678901230.500000", 31));

  ZtString hex;
  // Each byte becomes two uppercase hex digits, and char(255) still gives FF, so the byte is not
  // widened by its sign.
  for (char b : {char(10), char(255), char(0), char(0x5c)}) hex.hexvalue(b);
  EXPECT_EQ(bytes(hex), "0AFF005C");
}

TEST(ZtString, PaddedNumbers) {
  struct Case { int v, w; std::string text; };
  // The width counts the minus sign, so -5 at width 3 is "-05". A width narrower than the number
  // cuts nothing.
  const Case kCases[] = {
      {7, 3, "007"},
      {-5, 3, "-05"},
      {-5, 1, "-5"},
      {12345, 2, "12345"},
      {0, 0, "0"},
      {INT_MIN, 13, "-002147483648"},
      {7, 60, std::string(59, '0') + "7"},
      {-5, 60, "-" + std::string(58, '0') + "5"},
      {3, 300, std::string(299, '0') + "3"},  // far beyond any fixed buffer
      {7, -4, "7"},                          // a negative width counts as 0
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.v) + " width " + std::to_string(c.w));
    ZtString s("x");
    // `integervalue` appends after the "x", and `padded_int` returns a new string with only the
    // number.
    s.integervalue(c.v, c.w);
    EXPECT_EQ(bytes(s), "x" + c.text);
    EXPECT_EQ(bytes(ZtString::padded_int(c.v, c.w)), c.text);
  }
}

TEST(ZtString, PaddedWithACharacter) {
  struct Case { int v, w; char pad; const char* text; };
  // With a pad character the padding goes before the sign: -5 at width 4 with '*' gives "**-5".
  const Case kCases[] = {
      {-5, 4, '*', "**-5"},
      {123, 2, 'x', "123"},
      {42, 5, ' ', "   42"},
      {5, -3, 'x', "5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtString s;
    s.integervalue(c.v, c.w, c.pad);
    EXPECT_EQ(bytes(s), c.text);
  }
}

TEST(ZtString, Access) {
  ZtString s("abc");
  EXPECT_EQ(s.get(0), 'a');
  EXPECT_EQ(s.get(2), 'c');
  // Reading at or past the length, or below 0, gives 0 and writing there is ignored.
  EXPECT_EQ(s.get(3), 0);
  EXPECT_EQ(s.get(-1), 0);
  s.set(1, 'X');
  s.set(3, 'Y');
  s.set(-1, 'Z');
  EXPECT_EQ(bytes(s), "aXc");

  // `copyvalue` returns a `new[]` array that the caller frees with `delete[]`; it is terminated
  // even for the undefined string.
  char* copy = s.copyvalue();
  EXPECT_STREQ(copy, "aXc");
  delete[] copy;
  char* empty = ZtString().copyvalue();
  EXPECT_EQ(empty[0], 0);
  delete[] empty;
  ZtString withNul(std::string("a\0b", 3).c_str(), 3);
  char* nul = withNul.copyvalue();
  // All 3 bytes are copied, the inner NUL included, and a terminator follows as the fourth.
  EXPECT_EQ(std::string(nul, 4), std::string("a\0b\0", 4));
  delete[] nul;
}

TEST(ZtString, DebugInfo) {
  ZtString s;
  s.append("abc");
  EXPECT_EQ(debugInfo(s), "ZtString:\n\tsize: 16\n\tlength: 3\n\tdata: 'abc'\n");
  // An undefined string has no buffer, so its size shows as 0.
  EXPECT_EQ(debugInfo(ZtString()), "ZtString:\n\tsize: 0\n\tlength: 0\n\tdata: ''\n");
}

TEST(ZtString, Ordering) {
  const std::string kNulB("a\0b", 3), kNulC("a\0c", 3);
  struct Case { const char* name; ZtString a, b; bool eq; int sign; };
  // The undefined string equals the empty one. Bytes compare unsigned, so 0xFF sorts after 'a'.
  // The comparison stops at the first NUL, so "a\0b" equals "a\0c".
  const Case kCases[] = {
      {"undefined and empty", ZtString(), ZtString(""), true, 0},
      {"empty before text", ZtString(""), ZtString("a"), false, -1},
      {"text after empty", ZtString("x"), ZtString(), false, 1},
      {"a b", ZtString("a"), ZtString("b"), false, -1},
      {"abd abc", ZtString("abd"), ZtString("abc"), false, 1},
      {"prefix first", ZtString("ab"), ZtString("abc"), false, -1},
      {"bytes unsigned", ZtString("\xff"), ZtString("a"), false, 1},
      {"equal", ZtString("same"), ZtString("same"), true, 0},
      {"text up to NUL", ZtString(kNulB.c_str(), 3), ZtString(kNulC.c_str(), 3), true, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // `cmp` may return any magnitude with two non-empty operands, so only its sign is compared.
    int sign = c.a.cmp(c.b) < 0 ? -1 : (c.a.cmp(c.b) > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.sign);
    EXPECT_EQ(c.a == c.b, c.eq);
    EXPECT_EQ(c.a != c.b, !c.eq);
    EXPECT_EQ(c.a < c.b, c.sign < 0);
    EXPECT_EQ(c.a > c.b, c.sign > 0);
    EXPECT_EQ(c.a <= c.b, c.sign <= 0);
    EXPECT_EQ(c.a >= c.b, c.sign >= 0);
  }
  // With an empty operand cmp answers exactly 0, -1 or 1.
  EXPECT_EQ(ZtString().cmp(ZtString("")), 0);
  EXPECT_EQ(ZtString("").cmp(ZtString("x")), -1);
  EXPECT_EQ(ZtString("x").cmp(ZtString()), 1);
}

TEST(ZtString, CompareModes) {
  struct Case { const char* a; const char* b; int mode; bool result; };
  // Mode 1 ignores case and mode 0 does not; two empty strings are equal in any mode, even 7. "a["
  // and "A{" stay unequal under mode 1: '[' and '{' are 32 apart like a case pair, but they are
  // not letters.
  const Case kCases[] = {
      {"ABC", "abc", 1, true},  {"ABC", "abc", 0, false}, {"abc", "abc", 0, true},
      {"abc", "abc", 2, false}, {"", "", 0, true},        {"", "", 7, true},
      {"ab", "abc", 1, false},  {"a[", "A{", 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + "/" + c.b + " mode " + std::to_string(c.mode));
    EXPECT_EQ(ZtString(c.a).compare(ZtString(c.b), c.mode), c.result);
  }
}

TEST(ZtString, Searches) {
  struct Case { const char* text; const char* needle; bool found; };
  // The empty needle is found in any text, even the empty one; a needle longer than the text never
  // is.
  const Case kCases[] = {
      {"", "", true},        {"abc", "", true},      {"abc", "b", true},
      {"abc", "abcd", false}, {"abc", "bc", true},   {"aab", "ab", true},
      {"abab", "bb", false}, {"", "a", false},       {"abc", "c", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.needle);
    EXPECT_EQ(ZtString(c.text).find(ZtString(c.needle)), c.found);
  }

  struct Classes { const char* text; bool space, lines; };
  // A space, tab, CR or LF counts as space, but a vertical tab does not; only a CR or LF makes the
  // text multiline.
  const Classes kClasses[] = {
      {"ab", false, false}, {"a b", true, false}, {"a\tb", true, false},
      {"a\rb", true, true}, {"a\nb", true, true}, {"a\vb", false, false},
  };
  for (const auto& c : kClasses) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZtString(c.text).hasspace(), c.space);
    EXPECT_EQ(ZtString(c.text).multiline(), c.lines);
  }
  EXPECT_TRUE(ZtString("abc").haschar('c'));
  EXPECT_FALSE(ZtString("abc").haschar('d'));
  EXPECT_FALSE(ZtString().haschar('a'));
}

TEST(ZtString, NumberShapes) {
  struct Case { const char* text; bool integer, real; };
  // A lone '-' passes `isinteger` while a lone '+' passes only `isfloat`. Any '+' or '.' makes a
  // text a float shape, even with no digits. Exponents, a second point, a sign after digits and
  // trailing spaces are all rejected.
  const Case kCases[] = {
      {"-", true, true},    {"007", true, true},   {"", false, false},
      {"+5", false, true},  {"+.5", false, true},  {"1.2.3", false, false},
      {".5.", false, false}, {"1e5", false, false}, {"12a", false, false},
      {".", false, true},   {"-3.25", false, true}, {"5-", false, false},
      {"+", false, true},   {"-.", false, true},    {"1 ", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZtString(c.text).isinteger(), c.integer);
    EXPECT_EQ(ZtString(c.text).isfloat(), c.real);
  }
}

TEST(ZtString, Conversions) {
  struct Int { const char* text; int value; long long wide; };
  // Leading whitespace (\n\v\f\r, space, tab) is skipped and trailing junk ignored. `integervalue`
  // clamps to the int range and `longlongvalue` to the long long range. A space between the sign
  // and the digits gives 0.
  const Int kInts[] = {
      {"", 0, 0},
      {" \t42x", 42, 42},
      {"-7", -7, -7},
      {"+5", 5, 5},
      {"abc", 0, 0},
      {"99999999999", INT_MAX, 99999999999LL},
      {"-99999999999", INT_MIN, -99999999999LL},
      {"99999999999999999999", INT_MAX, LLONG_MAX},
      {"\n\v\f\r -12", -12, -12},
      {"- 3", 0, 0},
  };
  for (const auto& c : kInts) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZtString(c.text).integervalue(), c.value);
    EXPECT_EQ(ZtString(c.text).longlongvalue(), c.wide);
  }

  struct Real { const char* text; float value; };
  // Exponents are read, while "inf" and hex texts give 0; overflow gives plus or minus
  // `HUGE_VALF`.
  const Real kReals[] = {
      {"", 0.0f},     {"1.5e2", 150.0f}, {" -2.5z", -2.5f}, {"abc", 0.0f},
      {"1e", 1.0f},   {"inf", 0.0f},     {"0x10", 0.0f},    {".25", 0.25f},
      {"1e39", HUGE_VALF}, {"-1e39", -HUGE_VALF}, {"0.1", 0.1f},
      {"2.5e-1", 0.25f}, {"-1.5E+1", -15.0f}, {"\n\v\f\r 4", 4.0f},
      // Narrowing rounds to nearest: past halfway between the largest
      // float and 2^128 (about 3.4028235678e38) the float is infinite.
      {"3.40282356e38", FLT_MAX}, {"3.40282357e38", HUGE_VALF},
      {"3.4028235677973366e38", HUGE_VALF},  // the halfway double itself
      {"-3.40282366e38", -HUGE_VALF},
  };
  for (const auto& c : kReals) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZtString(c.text).floatvalue(), c.value);
  }

  struct Hex { const char* text; unsigned char ch; unsigned int value; };
  // `hexchar` reads the first two digits into a byte, so "123456789" gives 0x12. `hexvalue` keeps
  // only the low 32 bits, so that same text gives 0x23456789. A non-digit reads as 0, so "1g" is
  // 0x10 = 16.
  const Hex kHex[] = {
      {"", 0, 0},          {"f", 15, 15},         {"1g", 16, 16},
      {"FF", 255, 255},    {"abc", 171, 0xabc},  {"zz", 0, 0},
      {"123456789", 0x12, 0x23456789u},
      {"1z2", 16, 0x102},  // a non-digit counts as 0 and still shifts
      {"G", 0, 0},
  };
  for (const auto& c : kHex) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZtString(c.text).hexchar(), c.ch);
    EXPECT_EQ(ZtString(c.text).hexvalue(), c.value);
  }
}

TEST(ZtString, DerivedStrings) {
  ZtString mixed("aZ09\xc3\xa9!");
  // Only ASCII letters change case; the two UTF-8 bytes of the accented letter stay as they are,
  // and the original string is unchanged.
  EXPECT_EQ(bytes(mixed.tolower()), "az09\xc3\xa9!");
  EXPECT_EQ(bytes(mixed.toupper()), "AZ09\xc3\xa9!");
  EXPECT_EQ(bytes(mixed), "aZ09\xc3\xa9!");

  struct Sub { int start, end; const char* text; };
  // The end is exclusive and both bounds are clamped to 0 and the length, so -2..2 gives "he". A
  // start at or past the end gives the empty string.
  const Sub kSubs[] = {
      {1, 3, "el"}, {7, 9, ""},     {0, 5, "hello"}, {2, 100, "llo"},
      {3, 1, ""},   {-2, 2, "he"},  {-5, -1, ""},    {5, 6, ""},
      {INT_MIN, INT_MAX, "hello"},
  };
  for (const auto& c : kSubs) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(bytes(ZtString("hello").substr(c.start, c.end)), c.text);
  }

  // Control bytes and bytes from 0x7F up are dropped, while tab, CR and LF stay.
  EXPECT_EQ(bytes(ZtString("\x01\ta\xc3\xa9\x7f").removecontrolchars()), "\ta");
  EXPECT_EQ(bytes(ZtString(" ~\r\n").removecontrolchars()), " ~\r\n");
  // An LF that already follows a CR is not doubled.
  EXPECT_EQ(bytes(ZtString("a\nb\r\nc").LFtoCRLF()), "a\r\nb\r\nc");
  EXPECT_EQ(bytes(ZtString("\n\n").LFtoCRLF()), "\r\n\r\n");
}

TEST(ZtString, ReplaceValue) {
  struct Case { const char* text; const char* from; const char* to; unsigned char cs; const char* result; };
  // Matches are found from the left and do not overlap, so "aaa" with "aa" becomes "ba". An empty
  // pattern changes nothing, and a `cs` of 0 ignores case.
  const Case kCases[] = {
      {"aaa", "aa", "b", 1, "ba"},
      {"Hello HELLO", "hello", "x", 0, "x x"},
      {"Hello HELLO", "hello", "x", 1, "Hello HELLO"},
      {"abc", "", "x", 1, "abc"},
      {"abc", "c", "cc", 1, "abcc"},         // inserted text is not searched again
      {"abab", "ab", "", 1, ""},
      {"ab", "abc", "x", 1, "ab"},           // a shorter tail never matches
      {"a.b.c", ".", "/", 1, "a/b/c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.from + "->" + c.to);
    EXPECT_EQ(bytes(ZtString(c.text).replacevalue(ZtString(c.from), ZtString(c.to), c.cs)), c.result);
  }
}

TEST(ZtString, FreeOperators) {
  ZtString s("ab");
  const char* nullText = nullptr;
  struct Case { const char* name; ZtString result; const char* text; };
  // A null C text on either side adds nothing; numbers and chars become their text before joining.
  const Case kCases[] = {
      {"string string", s + ZtString("c"), "abc"},
      {"string text", s + "c", "abc"},
      {"text string", "c" + s, "cab"},
      {"string null", s + nullText, "ab"},
      {"null string", nullText + s, "ab"},
      {"int string", 12 + s, "12ab"},
      {"string int", s + -3, "ab-3"},
      {"string float", s + 0.5f, "ab0.500000"},
      {"float string", 2.0f + s, "2.000000ab"},
      {"string char", s + 'c', "abc"},
      {"char string", 'c' + s, "cab"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes(c.result), c.text);
  }
  std::ostringstream out;
  // The undefined string streams as nothing.
  out << s << '|' << ZtString();
  EXPECT_EQ(out.str(), "ab|");
}

// A source inside the string's own buffer must still be read correctly
// when the buffer is replaced or wiped on the way.
TEST(ZtString, SourcesInsideTheOwnBuffer) {
  ZtString s;
  s.append("abc");  // 16-byte buffer
  // Each += doubles the length, 3 to 6 to 12 to 24, reading the source from the very buffer it
  // writes to.
  s += s;
  s += s;
  s += s;  // 24 bytes: grows
  EXPECT_EQ(bytes(s), "abcabcabcabcabcabcabcabc");

  ZtString t;
  t.append("0123456789abcde");  // 15 bytes
  // 15 + 14 = 29 bytes, the source starting one byte into the string's own buffer.
  t.append(t.value() + 1, 14);  // grows while reading its own bytes
  EXPECT_EQ(bytes(t), "0123456789abcde123456789abcde");
  t.append(t.value());          // the text of itself, growing again
  // 29 + 29 = 58; the second half repeats the first.
  EXPECT_EQ(t.length(), 58);
  EXPECT_EQ(bytes(t).substr(29), "0123456789abcde123456789abcde");

  ZtString tail("hello world");
  // The source starts inside the buffer being replaced, so it must be read before the old contents
  // go.
  tail.copy(tail.value() + 6);
  EXPECT_EQ(bytes(tail), "world");
  ZtString middle("hello world");
  middle.copy(middle.value() + 2, 3);
  EXPECT_EQ(bytes(middle), "llo");

  ZtString secret("hello world");
  secret.secure(1);
  // The secure string wipes the old buffer, so the source has to be read before the wipe.
  secret.copy(secret.value() + 6);  // replacing wipes first
  EXPECT_EQ(bytes(secret), "world");
}

// Lengths that no longer fit leave the string unchanged; nothing is read.
TEST(ZtString, LengthsBeyondTheLimitLeaveTheStringUnchanged) {
  char small[4] = {'x', 'y', 'z', 0};
  ZtString s("0123456789abcdef");
  // 16 + (INT_MAX - 5) overflows int, so the string is unchanged and none of the 4 readable bytes
  // is read past.
  s.append(small, INT_MAX - 5);
  EXPECT_EQ(bytes(s), "0123456789abcdef");
  s.copy(small, INT_MAX);
  EXPECT_EQ(bytes(s), "0123456789abcdef");
  // Padding to a width of INT_MAX cannot fit either, so both calls leave the text as it was.
  s.integervalue(5, INT_MAX);
  s.integervalue(5, INT_MAX - 10, '*');
  EXPECT_EQ(bytes(s), "0123456789abcdef");
  ZtString none;
  none.copy(small, INT_MAX);
  // The copy fails on an undefined string too, and it stays undefined.
  EXPECT_TRUE(none.isundef());
}

// The bridge to std::string_view and std::string: every byte crosses,
// NUL bytes and bytes above 0x7F included, both ways.
TEST(ZtString, StandardStringsCrossWhole) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case kCases[] = {
      {"empty", ""},
      {"plain", "render.sh"},
      {"NUL inside", std::string("a\0b\0", 4)},
      {"NUL only", std::string(1, '\0')},
      {"non-ASCII", "d\xc3\xa9j\xc3\xa0 \xe2\x82\xac \xff\x80"},
      {"longer than the inside storage", std::string(17, 'm') + "x"},
      {"long", std::string(100000, 'L') + std::string("\0end", 4)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ZtString fromString(c.text);
    // Both explicit constructors are checked side by side: from `std::string` and from
    // `std::string_view`.
    const ZtString fromView{std::string_view(c.text)};
    for (const ZtString* z : {&fromString, &fromView}) {
      EXPECT_FALSE(z->isundef());
      EXPECT_EQ(z->length(), static_cast<int>(c.text.size()));
      EXPECT_EQ(bytes(*z), c.text);
      // `view()` and `str()` both carry every byte, NUL and bytes above 0x7F included.
      EXPECT_EQ(z->view(), c.text);
      EXPECT_EQ(z->str(), c.text);
      // The terminator follows the last byte even when the contents hold NUL bytes.
      EXPECT_EQ(z->value()[z->length()], '\0');
    }
  }
}

// An undefined string reads as the empty text here too; a view from
// outside makes a defined string however it was made.
TEST(ZtString, StandardStringsAndTheUndefinedString) {
  const ZtString none;
  // The view of the undefined string is empty but its data pointer is not null.
  EXPECT_TRUE(none.view().empty());
  EXPECT_NE(none.view().data(), nullptr);
  EXPECT_EQ(none.str(), "");
  // A default view (null data, size 0) still gives a defined string, unlike `ZtString(nullptr)`.
  EXPECT_FALSE(ZtString(std::string_view()).isundef());
  EXPECT_EQ(ZtString(std::string_view()), ZtString(""));
  // Too long for a string: nothing is read, the string stays undefined.
  const char small[4] = {'x', 'y', 'z', 0};
  // The view claims INT_MAX bytes but only 4 are readable; the length alone decides, so nothing is
  // read.
  EXPECT_TRUE(ZtString(std::string_view(small, INT_MAX)).isundef());
  // The constructors are explicit: a std::string never turns into a
  // ZtString unasked, so no overload taking either becomes ambiguous.
  static_assert(!std::is_convertible<std::string, ZtString>::value, "explicit");
  static_assert(!std::is_convertible<std::string_view, ZtString>::value, "explicit");
  // Only the C text converts implicitly.
  static_assert(std::is_convertible<const char*, ZtString>::value, "C texts stay implicit");
}

// Four times a length of 512 MiB no longer fits a 32-bit size; the buffer
// is capped at the largest size instead.  The source is untouched
// anonymous memory, so it costs no resident pages.
TEST(ZtString, HalfAGigabyteStillGrows) {
  const int n = 512 * 1024 * 1024;
  // `PROT_READ` suffices, since the string only reads the source.
  void* zeros = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  {
    ZtString s;
    s.copy(static_cast<const char*>(zeros), n);
    EXPECT_EQ(s.length(), n);
    // 4 * (536870912 + 1) is past INT_MAX, so the capacity stops at INT_MAX.
    EXPECT_EQ(capacityOf(s), INT_MAX);
    s.append('x');
    // n + 1 bytes plus the terminator still fit in INT_MAX, so the append succeeds without another
    // growth.
    EXPECT_EQ(s.length(), n + 1);
    EXPECT_EQ(s.get(n), 'x');
  }
  munmap(zeros, n);
}

TEST_F(ZtStringReleases, SecureBuffersAreZeroedBeforeRelease) {
  {
    ZtString s;
    s.secure(1);
    s.append("pin");               // 16 bytes
    s.append("-and-more-secret");  // grows: the 16-byte buffer goes
    ASSERT_EQ(released.size(), 1u);
    // 3 + 16 = 19 bytes no longer fit in 16, so the first buffer goes, zeroed through all 16
    // bytes.
    EXPECT_EQ(released[0].capacity, 16);
    EXPECT_TRUE(allZero(released[0].bytes));

    ZtString big(std::string(120, 'k').c_str());  // longer than s can hold
    big.secure(1);
    // `s` now holds 19 bytes in 4 * 20 = 80. The 120-byte text does not fit, so the 80-byte buffer
    // goes.
    s = big;  // copy grows: the old buffer goes
    ASSERT_EQ(released.size(), 2u);
    EXPECT_TRUE(allZero(released[1].bytes));
  }
  // Leaving the scope releases the buffers of `big` and `s`, both secure, so both are zeroed.
  ASSERT_EQ(released.size(), 4u);  // both destroyed
  EXPECT_TRUE(allZero(released[2].bytes));
  EXPECT_TRUE(allZero(released[3].bytes));
}

TEST_F(ZtStringReleases, PlainBuffersAreReleasedAsTheyAre) {
  { ZtString s("visible"); }
  ASSERT_EQ(released.size(), 1u);
  // A plain buffer keeps its bytes when released: "visible" and its terminator are still there.
  EXPECT_EQ(released[0].bytes.substr(0, 8), std::string("visible\0", 8));
}

// A secure buffer that gets new contents keeps nothing of the old ones,
// also when the string becomes plain and later releases it unwiped.
TEST_F(ZtStringReleases, ReusedSecureBuffersHoldNothingOld) {
  struct Case { const char* name; void (*reuse)(ZtString&); const char* kept; };
  // Each way of putting in new contents ends with the flag off. Assigning a plain string clears it
  // by itself, and the other forms clear it explicitly.
  const Case kCases[] = {
      {"plain string assigned", [](ZtString& s) { s = ZtString("ab"); }, "ab"},
      {"text assigned", [](ZtString& s) { s = "ab"; s.secure(0); }, "ab"},
      {"cleared", [](ZtString& s) { s.clear(); s.secure(0); }, ""},
      {"number assigned", [](ZtString& s) { s = 7; s.secure(0); }, "7"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    released.clear();
    {
      ZtString s("correct horse battery staple");
      s.secure(1);
      c.reuse(s);
      EXPECT_EQ(bytes(s), c.kept);
      EXPECT_EQ(s.secure(), 0);
    }
    ASSERT_FALSE(released.empty());
    const std::string& last = released.back().bytes;
    // The released buffer must hold the new bytes and zeros after them, so the old secret was
    // wiped when the new contents went in, not just at release.
    size_t n = std::string(c.kept).size();
    EXPECT_EQ(last.substr(0, n), c.kept);
    EXPECT_TRUE(allZero(last.substr(n))) << "old contents survive";
  }
}

TEST(ZtString, WipeAndSecureDebugInfo) {
  ZtString s;
  s.append("secret");
  s.secure(1);
  // Secure data is hidden, and the size 28 is 4 * (6 + 1).
  EXPECT_EQ(debugInfo(s), "ZtString:\n\tsize: 28\n\tlength: 6\n\tdata: <hidden>\n");
  const ZtString& constant = s;
  // `wipe` works through a const reference: the bytes become zero, but the length of 6 stays.
  constant.wipe();
  EXPECT_EQ(s.length(), 6);
  EXPECT_EQ(bytes(s), std::string(6, '\0'));
}

// Around the longest contents held inside the object (17 bytes, a MAC
// address in text): the capacity is the growth rule's on either side, and
// growing out keeps the contents and gives the rule's capacity, plain or
// secure.
TEST(ZtString, CapacityAroundTheInsideStorage) {
  struct Case { int length; int capacity; int grownCapacity; };
  // 4 * (length + 1); grown by 60 bytes, 4 * (length + 61).
  const Case kCases[] = {{14, 60, 300}, {16, 68, 308}, {17, 72, 312}, {18, 76, 316}};
  for (const Case& c : kCases) {
    for (unsigned char secure : {0, 1}) {
      SCOPED_TRACE(std::to_string(c.length) + (secure ? " secure" : " plain"));
      const std::string text = std::string(static_cast<size_t>(c.length), 'm');
      ZtString s;
      s.secure(secure);
      s.copy(text.c_str(), c.length);
      EXPECT_EQ(bytes(s), text);
      // Each length gets the rule's capacity whether it is secure or not.
      EXPECT_EQ(capacityOf(s), c.capacity);
      // Nine more bytes fit the capacity: out of the object if need be,
      // with the same capacity.
      s.append("123456789");
      EXPECT_EQ(bytes(s), text + "123456789");
      // Nine more bytes fit every capacity here: for 17, 26 bytes in 72.
      EXPECT_EQ(capacityOf(s), c.capacity);
      const std::string more(60, 'x');
      s.copy((text + more).c_str());
      EXPECT_EQ(bytes(s), text + more);
      EXPECT_EQ(capacityOf(s), c.grownCapacity);
      s.copy("ab");
      EXPECT_EQ(bytes(s), "ab");
      // A shorter copy keeps the grown buffer.
      EXPECT_EQ(capacityOf(s), c.grownCapacity);
      s.wipe();
      EXPECT_EQ(bytes(s), std::string(2, '\0'));
      // `wipe` zeros the two bytes and changes neither the length nor the capacity.
      EXPECT_EQ(capacityOf(s), c.grownCapacity);
    }
  }
}

// A move gives the target exactly what a copy would: bytes, capacity and
// secure flag.
TEST(ZtString, MovesGiveWhatACopyGives) {
  struct Case { const char* name; ZtString (*make)(); const char* target; };
  // Each case builds its source with a capless lambda, so the same source can be made three times:
  // as the copy source, and for the move construction and the move assignment.
  const Case kCases[] = {
      {"short", [] { return ZtString("abc"); }, nullptr},
      {"long", [] { return ZtString(std::string(40, 'x').c_str()); }, nullptr},
      {"grown by appends",
       [] {
         ZtString s("ab");
         s.append(std::string(30, 'y').c_str());
         s.append("z");
         return s;
       },
       nullptr},
      {"secure",
       [] {
         ZtString s;
         s.secure(1);
         s.append(std::string(20, 's').c_str());
         return s;
       },
       nullptr},
      {"empty", [] { return ZtString(""); }, nullptr},
      {"into a larger buffer", [] { return ZtString(std::string(20, 'q').c_str()); },
       "a target that holds a long text already, longer than the source"},
      {"into a short one", [] { return ZtString(std::string(30, 'r').c_str()); }, "t"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ZtString source = c.make();
    ZtString expected(c.target ? c.target : "");
    // The cast picks copy assignment, so `expected` is what a copy into the same target gives.
    expected = static_cast<const ZtString&>(source);

    ZtString moved = c.make();
    // A move-constructed string must equal a copy-constructed one in bytes, capacity, flag and
    // definedness.
    ZtString constructed(std::move(moved));
    ZtString copyConstructed(source);
    EXPECT_EQ(bytes(constructed), bytes(copyConstructed));
    EXPECT_EQ(capacityOf(constructed), capacityOf(copyConstructed));
    EXPECT_EQ(constructed.secure(), copyConstructed.secure());
    EXPECT_EQ(constructed.isundef(), copyConstructed.isundef());

    ZtString assigned(c.target ? c.target : "");
    ZtString from = c.make();
    // Move assignment is held to the copy assignment done into an equal target above.
    assigned = std::move(from);
    EXPECT_EQ(bytes(assigned), bytes(expected));
    EXPECT_EQ(capacityOf(assigned), capacityOf(expected));
    EXPECT_EQ(assigned.secure(), expected.secure());
  }
}

// Secure contents moved from string to string leave no readable copy in
// any buffer released on the way.
TEST_F(ZtStringReleases, MovedSecureContentsAreWiped) {
  // 5 bytes and 40 bytes both take the move paths; the longer one needs a larger buffer.
  for (int n : {5, 40}) {
    SCOPED_TRACE(n);
    released.clear();
    {
      ZtString s;
      s.secure(1);
      s.append(std::string(static_cast<size_t>(n), 'k').c_str());
      ZtString t(std::move(s));
      ZtString u("plain text that is longer than the rest");
      // `u`'s own plain buffer may be released here, and the moved secure contents must not end up
      // in any released buffer.
      u = std::move(t);
      EXPECT_EQ(bytes(u), std::string(static_cast<size_t>(n), 'k'));
    }
    ASSERT_FALSE(released.empty());
    // Each buffer released in the scope, both strings destroyed at its end included, holds no 'k'.
    for (const Released& r : released) EXPECT_EQ(r.bytes.find('k'), std::string::npos);
  }
}

}  // namespace

}  // namespace zt_string_test
