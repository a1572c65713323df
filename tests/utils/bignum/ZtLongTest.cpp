/*
 * Tests the ZtUnit limb store and the signed ZtLong big-integer type, mostly by checking results
 * against OpenSSL's BIGNUM routines. Values cross between the two libraries as hex text. canon
 * strips the limb padding from ZtLong's string form, bnText lower-cases and strips BN_bn2hex
 * output, and toBn parses canon text into a BIGNUM owned through the BnFree deleter. Random
 * operands come from fixed-seed mt19937 generators, so any failing case repeats on every run.
 * Hand-worked cases cover the edges: the sign of zero, truncating division, a zero divisor or
 * modulus, moduli 0 and 1, and whether limb arrays are zeroed before release.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <random>
#include <string>

#include "utils/bignum/ZtLong.h"
#include "utils/bignum/ZtLongValue.h"
#include "utils/base/ZtString.h"
#include "utils/bignum/ZtUnit.h"

// Apart from the other test files compiled in the same batch.
namespace zt_long_test {

namespace {

// The sign is set after hex() because hex() leaves the value non-negative, as the HexText test
// checks.
ZtLong fromHex(const char* text, bool negative = false) {
  ZtLong x;
  x.hex(text);
  x.negative(negative);
  return x;
}

// The text pads every limb to eight digits, so 1 reads "00000001" and only zero reads "0".
std::string str(const ZtLong& x) { return x.stringvalue().value(); }

// Hexadecimal text without the leading zeros of the top limb, in the form
// that BN_bn2hex gives (after lower-casing): "-" for negative, "0" for zero.
std::string canon(const ZtLong& x) {
  std::string s = str(x);
  const size_t sign = s[0] == '-' ? 1 : 0;
  const size_t first = s.find_first_not_of('0', sign);
  // An all-zero magnitude collapses to "0", keeping any sign character. For example, "-0000001f"
  // has its first non-zero digit at index 7 and becomes "-1f".
  if (first == std::string::npos) return s.substr(0, sign) + "0";
  return s.substr(0, sign) + s.substr(first);
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// BN_bn2hex prints upper-case digits in whole bytes, so 0x1f3 comes out as "01F3" and becomes
// "1f3" here.
std::string bnText(const BIGNUM* b) {
  char* h = BN_bn2hex(b);
  std::string s(h);
  OPENSSL_free(h);
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Whole bytes: drop a leading zero digit.
  const size_t sign = s[0] == '-' ? 1 : 0;
  const size_t first = s.find_first_not_of('0', sign);
  // This covers zero, which BN_bn2hex prints as "0".
  if (first == std::string::npos) return "0";
  return s.substr(0, sign) + s.substr(first);
}

Bn toBn(const ZtLong& x) {
  BIGNUM* b = nullptr;
  const std::string s = canon(x);
  // BN_hex2bn allocates the BIGNUM because b starts null, and it reads the leading "-" of a
  // negative value.
  BN_hex2bn(&b, s.c_str());
  return Bn(b);
}

// Random value of up to maxBits bits with a random sign, drawn from a
// seeded generator so that every run checks the same numbers.
ZtLong randomLong(std::mt19937& rng, uint32_t maxBits, bool allowNegative) {
  // The bit count is uniform in 0..maxBits and rounds up to whole hex digits. A count of 0 gives
  // empty text, which hex() reads as zero.
  const uint32_t bits = rng() % (maxBits + 1);
  std::string hex;
  for (uint32_t i = 0; i < (bits + 3) / 4; i++) hex += "0123456789abcdef"[rng() % 16];
  ZtLong x = fromHex(hex.c_str());
  if (allowNegative && rng() % 2) x.negative(true);
  return x;
}

// set() on an index past the capacity grows the store only when the value is non-zero. get() past
// the length reads 0.
TEST(ZtUnit, SetBeyondTheCapacity) {
  ZtUnit u;
  u.set(5, 0);
  EXPECT_EQ(u.length(), 0u);
  EXPECT_EQ(u.capacity(), 0u);
  // Growing to index 5 allocates six limbs, and limbs 0..4 read as zero.
  u.set(5, 1);
  EXPECT_EQ(u.length(), 6u);
  EXPECT_EQ(u.capacity(), 6u);
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(u.get(i), 0u) << i;
  EXPECT_EQ(u.get(5), 1u);
  EXPECT_EQ(u.get(6), 0u);
  // Writing zero at the top trims the length back to the last non-zero limb.
  u.set(2, 7);
  u.set(5, 0);
  EXPECT_EQ(u.length(), 3u);
  // clear() drops the length but keeps the six allocated limbs.
  u.clear();
  EXPECT_EQ(u.length(), 0u);
  EXPECT_EQ(u.capacity(), 6u);
}

// mulLow must equal the full product masked to its low keep bits. The keep values straddle limb
// boundaries at 32 and 64 bits, and include 0.
TEST(ZtUnit, FastMulKeepsExactlyTheLowBits) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  std::mt19937 rng(117);
  const uint32_t keeps[] = {0, 1, 31, 32, 33, 64, 95, 200};
  for (uint32_t keep : keeps) {
    for (int round = 0; round < 20; round++) {
      const ZtLong x = randomLong(rng, 160, false), y = randomLong(rng, 160, false);
      ZtLong r;
      r.magnitude().mulLow(x.magnitude(), y.magnitude(), keep);
      Bn bx = toBn(x), by = toBn(y), br(BN_new());
      BN_mul(br.get(), bx.get(), by.get(), ctx.get());
      BN_mask_bits(br.get(), int(keep));
      SCOPED_TRACE(std::to_string(keep) + " " + canon(x) + " " + canon(y));
      EXPECT_EQ(canon(r), bnText(br.get()));
    }
  }
  // By hand: (2^32 + 1)^2 = 2^64 + 2^33 + 1; its low 33 bits are 1.
  ZtLong x(1);
  // Setting limb 1 on top of the existing limb 0 makes x = 2^32 + 1.
  x.magnitude().setLimb(1, 1);
  ZtLong r;
  r.magnitude().mulLow(x.magnitude(), x.magnitude(), 33);
  // Keeping 33 bits keeps bits 0..32, so the 2^33 term at bit 33 is dropped and 1 remains.
  EXPECT_EQ(str(r), "00000001");
  // With 34 bits, bit 33 survives: 2^33 + 1 is 0x200000001.
  r.magnitude().mulLow(x.magnitude(), x.magnitude(), 34);
  EXPECT_EQ(str(r), "0000000200000001");
  // The target may be one of the operands.
  x.magnitude().mul(x.magnitude(), x.magnitude());
  EXPECT_EQ(str(x), "000000010000000200000001");
}

// Counts limb arrays released with a non-zero word in them.
int g_released = 0;
int g_dirty = 0;
// The hook sees each limb array and its full capacity just before release. One non-zero word marks
// the array dirty.
void countRelease(const uint32_t* limbs, uint32_t capacity) {
  g_released++;
  for (uint32_t i = 0; i < capacity; i++)
    if (limbs[i] != 0) {
      g_dirty++;
      return;
    }
}

TEST(ZtUnit, LimbsAreWipedBeforeRelease) {
  g_released = g_dirty = 0;
  // The previous hook is saved and put back afterwards, so the counting does not reach later
  // tests.
  const ZtUnit::ReleaseHook old = ZtUnit::_setReleaseHook(countRelease);
  {
    ZtLong m, x;
    m.hex("f0e1d2c3b4a5968778695a4b3c2d1e0f00112233445566778899aabbccddeeff");
    x.hex("123456789abcdef");
    // Modular exponentiation, inversion, division and remainder each create and release
    // temporaries of several sizes.
    ZtLong r = modexp(x, ZtLong(65537), m) + modinv(x, m) * (m / x) - m % x;
    // The repeated shl calls and the squaring below make the value wider, so its limbs are
    // reallocated and the old arrays pass through the hook.
    for (uint32_t i = 0; i < 40; i++) r.magnitude().shl();
    r = r * r;
  }
  ZtUnit::_setReleaseHook(old);
  // The count must exceed 10 so that a clean result is not reached by releasing almost nothing.
  EXPECT_GT(g_released, 10);
  EXPECT_EQ(g_dirty, 0);
}

TEST(ZtLong, HexText) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case kCases[] = {
      {"1f", "0000001f"},   {"1F", "0000001f"}, {"1 f", "0000001f"},
      {"-1f", "0000001f"},  {"", "0"},          {"xyz", "0"},
      {"0", "0"},           {"000000001", "00000001"},
      {"100000000", "0000000100000000"},
      {"ABCDEF0123456789\n", "abcdef0123456789"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Each case starts from a non-zero negative value, so the expectations show that hex()
    // replaces both magnitude and sign. Characters that are not hex digits are skipped, a "-"
    // included.
    ZtLong x(99);
    x.negative(true);
    x.hex(ZtString(c.text));
    EXPECT_EQ(str(x), c.value);
    EXPECT_FALSE(x.is_negative());
  }
  ZtLong x;
  x.hex("1f");
  // Converting to uint32_t gives the value 31 read from "1f".
  EXPECT_EQ(uint32_t(x), 31u);
}

TEST(ZtLong, StringValue) {
  EXPECT_EQ(str(ZtLong()), "0");
  EXPECT_EQ(str(ZtLong(1)), "00000001");
  EXPECT_EQ(str(fromHex("100000000")), "0000000100000000");
  EXPECT_EQ(str(fromHex("5", true)), "-00000005");
  // Zero never prints with a sign, however it was reached.
  EXPECT_EQ(str(fromHex("0", true)), "0");
  EXPECT_EQ(str(ZtLong(3) - ZtLong(3)), "0");
  EXPECT_EQ(str(fromHex("7", true) % ZtLong(7)), "0");
  EXPECT_EQ(str(fromHex("5", true) * ZtLong(0)), "0");
  EXPECT_EQ(str(fromHex("2", true) / ZtLong(3)), "0");
  ZtLong y = fromHex("4", true);
  y += ZtLong(4);
  EXPECT_EQ(str(y), "0");
  testing::internal::CaptureStdout();
  // display() writes the same text as stringvalue() followed by a newline.
  fromHex("1f", true).display();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "-0000001f\n");
  // A 256-bit value takes 64 digits.
  EXPECT_EQ(str(fromHex("8000000000000000000000000000000000000000000000000000000000000000")).size(),
            64u);
}

TEST(ZtLong, Decimal) {
  ZtLong x;
  EXPECT_TRUE(x.decimal(ZtString("12345678901234567890")));
  // 12345678901234567890 is 0xab54a98ceb1f0ad2, which spans two limbs.
  EXPECT_EQ(str(x), "ab54a98ceb1f0ad2");
  EXPECT_TRUE(x.decimal(ZtString("")));
  EXPECT_EQ(str(x), "0");
  // A non-digit makes decimal() return false, and so does a minus sign.
  EXPECT_FALSE(x.decimal(ZtString("12a")));
  EXPECT_EQ(str(x), "0");
  EXPECT_FALSE(x.decimal(ZtString("-5")));
}

TEST(ZtLong, SignedOrder) {
  const ZtLong m5 = fromHex("5", true), m3 = fromHex("3", true), zero;
  // cf() orders by signed value and returns -1, 0 or 1. A negative zero compares equal to zero.
  EXPECT_EQ(m5.cf(m3), -1);
  EXPECT_EQ(m3.cf(m5), 1);
  EXPECT_EQ(m3.cf(zero), -1);
  EXPECT_EQ(zero.cf(ZtLong(1)), -1);
  EXPECT_EQ(fromHex("0", true).cf(zero), 0);
  EXPECT_TRUE(m5 < m3);
  EXPECT_TRUE(zero > m3);
  EXPECT_TRUE(m3 >= m3);
  EXPECT_TRUE(m3 != m5);
  // A two-limb value ranks above the largest one-limb value.
  EXPECT_TRUE(fromHex("100000000") > ZtLong(0xffffffff));
}

// The quotient rounds toward zero and the remainder takes the dividend's sign, so x = q * y + r
// always holds. For example, -7 / 3 gives q = -2 and r = -1, and -2 * 3 - 1 = -7.
TEST(ZtLong, TruncatingDivision) {
  struct Case {
    int x, y, q, r;
  };
  const Case kCases[] = {
      {-7, 3, -2, -1}, {7, -3, -2, 1}, {-7, -3, 2, -1}, {7, 3, 2, 1},
      {6, 3, 2, 0},    {2, 5, 0, 2},   {0, 5, 0, 0},
  };
  // Builds a ZtLong from the magnitude of v and then applies its sign.
  auto make = [](int v) {
    ZtLong x(uint32_t(v < 0 ? -v : v));
    x.negative(v < 0);
    return x;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.x) + " / " + std::to_string(c.y));
    EXPECT_EQ(make(c.x) / make(c.y), make(c.q));
    EXPECT_EQ(make(c.x) % make(c.y), make(c.r));
    ZtLong x = make(c.x);
    x /= make(c.y);
    EXPECT_EQ(x, make(c.q));
  }
}

TEST(ZtLong, DivisionByZeroEndsWithoutAResult) {
  const auto start = std::chrono::steady_clock::now();
  const ZtLong x = fromHex("123456789abcdef0123", true), zero;
  ZtLong q(5), r(5);
  // On a zero divisor, divide() returns false, sets q to zero and sets r to the dividend. The
  // operators and /= follow the same rule.
  EXPECT_FALSE(ZtLong::divide(x, zero, q, r));
  EXPECT_EQ(str(q), "0");
  EXPECT_EQ(r, x);
  EXPECT_EQ(str(x / zero), "0");
  EXPECT_EQ(x % zero, x);
  ZtLong y(9);
  y /= zero;
  EXPECT_EQ(str(y), "0");
  ZtLongValue v, rem;
  // v starts at 3 so that is_zero() afterwards shows that divide() cleared it.
  v.init(3);
  EXPECT_FALSE(v.divide(x.magnitude(), zero.magnitude(), rem));
  EXPECT_TRUE(v.is_zero());
  // A zero modulus (an empty key setting) must not reach a remainder loop.
  EXPECT_EQ(str(modexp(ZtLong(2), ZtLong(10), zero)), "0");
  EXPECT_EQ(str(modinv(ZtLong(3), zero)), "0");
  EXPECT_EQ(str(gcd(zero, zero)), "0");
  // The elapsed-time bound turns a search that never ends into a failure, not a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ZtLong, NumberTheoryByHand) {
  // The cases were worked by hand: 3 * 5 = 15 = 2 * 7 + 1, and 2^10 = 1024 = 1001 + 23.
  EXPECT_EQ(modinv(ZtLong(3), ZtLong(7)), ZtLong(5));
  EXPECT_EQ(gcd(ZtLong(12), ZtLong(18)), ZtLong(6));
  EXPECT_EQ(gcd(ZtLong(0), ZtLong(5)), ZtLong(5));
  EXPECT_EQ(gcd(ZtLong(5), ZtLong(0)), ZtLong(5));
  EXPECT_EQ(gcd(ZtLong(12), fromHex("12", true)), ZtLong(6));
  EXPECT_EQ(modexp(ZtLong(2), ZtLong(10), ZtLong(1001)), ZtLong(23));
  // No inverse exists: 0.
  EXPECT_EQ(str(modinv(ZtLong(6), ZtLong(9))), "0");
  // Modulus 1 leaves no non-zero residue, so it gives 0.
  EXPECT_EQ(str(modinv(ZtLong(3), ZtLong(1))), "0");
  // A negative a is taken modulo m.
  EXPECT_EQ(modinv(fromHex("3", true), ZtLong(7)), ZtLong(2));
  // An exponent of zero gives 1 for every odd modulus above 1; modulus 1
  // gives 0.
  const uint32_t kModuli[] = {3, 5, 7, 1001, 65537, 0xffffffff};
  for (uint32_t m : kModuli) {
    SCOPED_TRACE(m);
    EXPECT_EQ(modexp(ZtLong(12345), ZtLong(0), ZtLong(m)), ZtLong(1));
  }
  // Modulus 1 gives 0 even with a non-zero exponent.
  EXPECT_EQ(str(modexp(ZtLong(5), ZtLong(3), ZtLong(1))), "0");
  // Even moduli: plain remainders. 3^5 = 243 = 2 * 100 + 43.
  EXPECT_EQ(modexp(ZtLong(3), ZtLong(5), ZtLong(100)), ZtLong(43));
  EXPECT_EQ(modexp(ZtLong(7), ZtLong(0), ZtLong(2)), ZtLong(1));
  // A negative base is taken modulo m: (-2)^3 = -8 = 1001 - 8.
  EXPECT_EQ(modexp(fromHex("2", true), ZtLong(3), ZtLong(1001)), ZtLong(993));
}

TEST(ZtLong, ArithmeticAgreesWithOpenSsl) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  std::mt19937 rng(2117);
  // There are 400 rounds with signed operands of up to 700 and 400 bits. BN_div also truncates
  // toward zero, with the remainder taking the dividend's sign, so the two libraries' results
  // compare directly.
  for (int round = 0; round < 400; round++) {
    const ZtLong a = randomLong(rng, 700, true), b = randomLong(rng, 400, true);
    Bn ba = toBn(a), bb = toBn(b), r(BN_new()), rem(BN_new());
    SCOPED_TRACE(canon(a) + " " + canon(b));

    BN_add(r.get(), ba.get(), bb.get());
    EXPECT_EQ(canon(a + b), bnText(r.get()));
    BN_sub(r.get(), ba.get(), bb.get());
    EXPECT_EQ(canon(a - b), bnText(r.get()));
    BN_mul(r.get(), ba.get(), bb.get(), ctx.get());
    EXPECT_EQ(canon(a * b), bnText(r.get()));
    // BN_cmp gives -1, 0 or 1, the same range as cf().
    EXPECT_EQ(BN_cmp(ba.get(), bb.get()), a.cf(b));
    // BN_div fails on a zero divisor, so division is compared only when b is non-zero.
    if (!b.is_zero()) {
      BN_div(r.get(), rem.get(), ba.get(), bb.get(), ctx.get());
      EXPECT_EQ(canon(a / b), bnText(r.get()));
      EXPECT_EQ(canon(a % b), bnText(rem.get()));
    }
    // Compound assignments with the value itself as the operand.
    ZtLong s(a);
    s += s;
    BN_add(r.get(), ba.get(), ba.get());
    EXPECT_EQ(canon(s), bnText(r.get()));
    s = a;
    s -= s;
    EXPECT_EQ(str(s), "0");
    s = a;
    s *= s;
    BN_sqr(r.get(), ba.get(), ctx.get());
    EXPECT_EQ(canon(s), bnText(r.get()));

    // gcd of signed values must equal BN_gcd of the magnitudes.
    ZtLong ua(a), ub(b);
    ua.negative(false);
    ub.negative(false);
    Bn bua = toBn(ua), bub = toBn(ub);
    BN_gcd(r.get(), bua.get(), bub.get(), ctx.get());
    EXPECT_EQ(canon(gcd(a, b)), bnText(r.get()));
    // Shift counts run 0..99, which reaches past the width of the smaller operands.
    const uint32_t n = rng() % 100;
    ZtLongValue v(ua.magnitude());
    v.shr(n);
    ZtLong shifted;
    // The shifted magnitude is copied into a ZtLong so that canon can print it.
    shifted.magnitude().copy(v);
    BN_rshift(r.get(), bua.get(), int(n));
    EXPECT_EQ(canon(shifted), bnText(r.get()));
  }
}

TEST(ZtLong, ModularFunctionsAgreeWithOpenSsl) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  std::mt19937 rng(2118);
  for (int round = 0; round < 60; round++) {
    ZtLong m = randomLong(rng, 256, false);
    // Even rounds force an odd modulus by setting bit 0, and odd rounds keep a random parity, so
    // both kinds of modulus are covered.
    if (round % 2 == 0) m.magnitude().setLimb(0, m.magnitude().limb(0) | 1);
    // Moduli 0 and 1 are skipped because OpenSSL's results for them are not compared here.
    if (m <= ZtLong(1)) continue;
    const ZtLong x = randomLong(rng, 300, false), e = randomLong(rng, 256, false);
    Bn bm = toBn(m), bx = toBn(x), be = toBn(e), r(BN_new());
    SCOPED_TRACE(canon(m) + " " + canon(x) + " " + canon(e));
    BN_mod_exp(r.get(), bx.get(), be.get(), bm.get(), ctx.get());
    EXPECT_EQ(canon(modexp(x, e, m)), bnText(r.get()));
    const ZtLong inv = modinv(x, m);
    // BN_mod_inverse returns null when x and m share a factor. modinv must then return zero.
    if (BN_mod_inverse(r.get(), bx.get(), bm.get(), ctx.get()) != nullptr) {
      EXPECT_EQ(canon(inv), bnText(r.get()));
    } else {
      EXPECT_TRUE(inv.is_zero());
    }
  }
}

}  // namespace

}  // namespace zt_long_test
