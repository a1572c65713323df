#ifndef ZT_MONTY_H
#define ZT_MONTY_H

#include <cstdint>

#include "utils/bignum/ZtLong.h"

// Montgomery context for one odd modulus m greater than 1: modular
// products and powers without division inside the loop.  Values handed to
// mul() are in Montgomery form and below m.  Any other modulus gives
// meaningless results (the calls still end); modexp() checks it first.
class monty {
 public:
  explicit monty(const ZtLong& m);

  // x becomes x times y times the inverse of R, modulo m.
  void mul(ZtLong& x, const ZtLong& y);
  // x to the power e (its magnitude) modulo m, between 0 and m - 1.
  ZtLong exp(const ZtLong& x, const ZtLong& e);

 private:
  ZtLong m_R;     // smallest power of two not below m
  ZtLong m_Rinv;  // inverse of R modulo m
  ZtLong m_m;
  ZtLong m_n1;    // minus the inverse of m, modulo R
  ZtLong m_T;     // double-width product
  ZtLong m_k;     // reduction factor
  uint32_t m_N;   // R is 2 to the power N
};

#endif
