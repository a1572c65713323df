/*
 * RSA private key operations built on the public key base: create turns two seed texts into primes
 * through prime_factory, multiplies them into the modulus and searches for an exponent. Every
 * decryption first goes through derive, which checks the key with validPrivate and then computes
 * the Chinese-remainder values from p, q and the exponent. The numeric decrypt recombines the two
 * half results; the text decrypt splits the cipher text into 64-digit chunks, the same size that
 * encrypt writes per block. fail and succeed from the base record the outcome of each call.
 */
#include "utils/bignum/ZtRsaPrivateKey.h"

#include "utils/bignum/prime_factory.h"

namespace {

const int kChunkDigits = 64;

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Non-hex characters count as 0. The digits read here come from stringvalue, which writes only
  // hex digits.
  return 0;
}

}  // namespace

ZtRsaPrivateKey::ZtRsaPrivateKey() = default;

ZtRsaPrivateKey::~ZtRsaPrivateKey() = default;

bool ZtRsaPrivateKey::create(const char* seed1, const char* seed2) {
  prime_factory factory;
  ZtLong s1 = from_str(seed1 != nullptr ? seed1 : "");
  ZtLong s2 = from_str(seed2 != nullptr ? seed2 : "");
  p = factory.find_prime(s1);
  q = factory.find_prime(s2);
  // The seed numbers are cleared as soon as the primes exist, so that they don't stay in memory.
  s1 = ZtLong();
  s2 = ZtLong();
  if (p.is_zero() || q.is_zero()) {
    p = ZtLong();
    q = ZtLong();
    modulus = ZtLong();
    exponent = ZtLong();
    fail("RSA key: no prime found after a seed");
    return false;
  }
  if (p == q) {
    // One prime twice gives no working key.
    p = ZtLong();
    q = ZtLong();
    modulus = ZtLong();
    exponent = ZtLong();
    fail("RSA key: both seeds lead to the same prime");
    return false;
  }
  // This ordering keeps p the smaller prime, which validPrivate requires.
  if (p > q) p.swap(q);
  modulus = p * q;
  // Small exponents such as 1 or 3 would leave short texts nearly or
  // wholly unencrypted.
  exponent = ZtLong(kFirstExponent);
  const ZtLong one(1), two(2);
  // A few steps at most for true primes; the bound keeps a broken
  // primitive from turning this into an endless search.
  int steps = 0;
  while (gcd(p - one, exponent) != one || gcd(q - one, exponent) != one) {
    if (++steps > kMaxExponentSteps) {
      p = ZtLong();
      q = ZtLong();
      modulus = ZtLong();
      exponent = ZtLong();
      fail("RSA key: no exponent found");
      return false;
    }
    // Stepping by two keeps the exponent odd: 65537, 65539, and so on.
    exponent += two;
  }
  succeed();
  return true;
}

bool ZtRsaPrivateKey::validPrivate() {
  if (!valid()) return false;
  const ZtLong one(1);
  if (p <= one || q <= one || !p.magnitude().test(0) ||
      !q.magnitude().test(0) || p >= q || p * q != modulus) {
    fail("RSA key: p and q must be odd, p below q, and their product the modulus");
    return false;
  }
  return true;
}

bool ZtRsaPrivateKey::derive(ZtLong& dp, ZtLong& dq, ZtLong& u) {
  if (!validPrivate()) return false;
  const ZtLong one(1);
  const ZtLong p1 = p - one, q1 = q - one;
  // d is the inverse of e modulo (p - 1)(q - 1); u = p^-1 mod q is the factor used to recombine
  // the halves.
  ZtLong d = modinv(exponent, p1 * q1);
  u = modinv(p, q);
  if (d.is_zero() || u.is_zero()) {
    fail("RSA key: the exponent or p has no inverse");
    return false;
  }
  dp = d % p1;
  dq = d % q1;
  return true;
}

ZtLong ZtRsaPrivateKey::decrypt(const ZtLong& c) {
  ZtLong dp, dq, u;
  if (!derive(dp, dq, u)) return ZtLong();
  ZtLong a = modexp(c % p, dp, p);
  ZtLong b = modexp(c % q, dq, q);
  // Lifting b keeps b - a from going negative before the remainder is taken.
  if (b < a) b += q;
  // Garner's recombination: with p 3, q 5, a 2, b 1, b is lifted to 6 and u = 2. Then (6 - 2) * 2
  // % 5 = 3 and the result is 2 + 3 * 3 = 11, which is 2 mod 3 and 1 mod 5.
  ZtLong result = a + p * (((b - a) * u) % q);
  succeed();
  return result;
}

ZtString ZtRsaPrivateKey::decrypt(const ZtString& cipher) {
  ZtString plain;
  plain.secure(1);
  ZtLong dp, dq, u;
  if (!derive(dp, dq, u)) return plain;
  ZtString digits;
  digits.secure(1);
  ZtLong c, m;
  for (int pos = 0; pos < cipher.length(); pos += kChunkDigits) {
    const int n = cipher.length() - pos < kChunkDigits ? cipher.length() - pos
                                                       : kChunkDigits;
    // The last chunk may be shorter than 64 digits; hex() reads only n characters.
    c.hex(cipher.value() + pos, uint32_t(n));
    m = decrypt(c);
    // A zero block holds only zero bytes, which are dropped anyway; its
    // one-digit text would break the pairing of the digits that follow.
    if (m.is_zero()) continue;
    digits.clear();
    m.stringvalue(digits);
    // The digit count is even because each limb prints as eight digits. Zero bytes from the limb
    // padding and from the block padding are both dropped.
    for (int i = 0; i + 1 < digits.length(); i += 2) {
      const char b = char(digitValue(digits.get(i)) * 16 + digitValue(digits.get(i + 1)));
      if (b != 0) plain += b;
    }
  }
  // The last plain number and its digits are wiped before the method returns.
  m.magnitude().clear();
  digits.wipe();
  succeed();
  return plain;
}
