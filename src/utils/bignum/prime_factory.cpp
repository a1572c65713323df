/*
 * Builds a table of small primes with a sieve of Eratosthenes, then sieves windows ahead of a
 * starting number with it, so only unmarked candidates reach the Fermat test. Scratch flag arrays
 * are overwritten with volatile stores before they are released.
 */
#include "utils/bignum/prime_factory.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

void wipeFlags(std::vector<unsigned char>& flags) {
  volatile unsigned char* v = flags.data();
  for (std::size_t i = 0; i < flags.size(); i++) v[i] = 0;
}

// start mod t for a small t, straight from the limbs.
uint32_t smallRemainder(const ZtLong& start, uint32_t t) {
  const ZtLongValue& v = start.magnitude();
  uint64_t r = 0;
  // Horner's rule from the top limb down: r stays below t, so (r << 32) | limb stays below t *
  // 2^32 and fits in 64 bits.
  for (uint32_t i = v.limbs(); i > 0; i--)
    r = ((r << 32) | v.limb(i - 1)) % t;
  return uint32_t(r);
}

}  // namespace

prime_factory::prime_factory() : m_count(0) {
  std::vector<unsigned char> marked(kWindow, 0);
  for (uint32_t n = 2; n < kWindow && m_count < kCount; n++) {
    if (marked[n]) continue;
    m_primes[m_count++] = n;
    for (uint32_t k = 2 * n; k < kWindow; k += n) marked[k] = 1;
  }
  wipeFlags(marked);
}

prime_factory::~prime_factory() {
  volatile uint32_t* v = m_primes;
  for (uint32_t i = 0; i < kCount; i++) v[i] = 0;
  m_count = 0;
}

ZtLong prime_factory::find_prime(ZtLong& start, uint32_t limit) {
  if (start.is_negative()) start = ZtLong();
  std::vector<unsigned char> marked(kWindow);
  const ZtLong one(1);
  for (uint32_t looked = 0; looked < limit;) {
    std::fill(marked.begin(), marked.end(), 0);
    for (uint32_t i = 0; i < m_count; i++) {
      const uint32_t t = m_primes[i];
      const uint32_t r = smallRemainder(start, t);
      // Offset of the first multiple of t at or above start: start = 4 mod 7 gives offset 3. A
      // start that is itself t is marked at offset 0, which is why table primes never pass.
      for (uint32_t off = r == 0 ? 0 : t - r; off < kWindow; off += t)
        marked[off] = 1;
    }
    // looked counts every number examined across all windows, so limit holds even when it runs out
    // mid-window; start moves up one for each number looked at.
    for (uint32_t off = 0; off < kWindow && looked < limit; off++, looked++) {
      if (!marked[off] && is_probable_prime(start)) {
        wipeFlags(marked);
        return start;
      }
      start += one;
    }
  }
  wipeFlags(marked);
  return ZtLong();
}

bool is_probable_prime(const ZtLong& p) {
  const ZtLong one(1);
  if (p <= one) return false;
  const ZtLong p1 = p - one;
  static const uint32_t kBases[] = {2, 3, 5, 7};
  for (uint32_t base : kBases)
    if (modexp(ZtLong(base), p1, p) != one) return false;
  return true;
}

ZtLong from_str(const char* text) {
  ZtLong x;
  if (text == nullptr) return x;
  const ZtLong shift(256);
  for (const char* c = text; *c != 0; c++) {
    x *= shift;
    // Byte 0xFF becomes -1, then 4294967295, which is added as it stands.
    x += ZtLong(uint32_t(int32_t(static_cast<signed char>(*c))));
  }
  return x;
}
