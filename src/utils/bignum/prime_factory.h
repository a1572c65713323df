#ifndef ZT_PRIME_FACTORY_H
#define ZT_PRIME_FACTORY_H

#include <cstdint>

#include "utils/bignum/ZtLong.h"

// Search for probable primes, as key generation needs them: candidates
// are sieved in windows of 1600 numbers with a table of the 200 smallest
// primes, and only the survivors go through the Fermat test.  The table is
// overwritten with zeros on destruction.
class prime_factory {
 public:
  static constexpr uint32_t kCount = 200;
  static constexpr uint32_t kWindow = 1600;

  // Fills the table (2 up to 1223).
  prime_factory();
  ~prime_factory();
  prime_factory(const prime_factory&) = delete;
  prime_factory& operator=(const prime_factory&) = delete;

  // Numbers find_prime looks at before it gives up.  Gaps between primes
  // of the sizes keys use are far shorter; only a broken arithmetic
  // primitive makes the search run this long.
  static constexpr uint32_t kMaxSearch = 1u << 16;

  // Advances start to the first probable prime not below it and answers a
  // copy of it.  Table primes themselves are sieved out, so the smallest
  // answer is 1229.  A negative start counts as 0.  When none of the next
  // limit numbers is a probable prime, start stays past them and the
  // answer is 0.
  ZtLong find_prime(ZtLong& start, uint32_t limit = kMaxSearch);

  uint32_t count() const { return m_count; }
  // Table prime i, or 0 beyond the table.
  uint32_t prime(uint32_t i) const { return i < m_count ? m_primes[i] : 0; }

 private:
  uint32_t m_primes[kCount];
  uint32_t m_count;
};

// Fermat test to the bases 2, 3, 5 and 7: false when any base to the
// power p - 1 modulo p is not 1.  Numbers below 2 are not prime.
bool is_probable_prime(const ZtLong& p);

// The number of a text: every byte up to the terminating zero, as
// x = x * 256 + the byte widened as a signed 8-bit value to 32 bits and
// read as unsigned.  Null gives 0.
ZtLong from_str(const char* text);

#endif
