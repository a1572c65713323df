#include "utils/bignum/monty.h"

monty::monty(const ZtLong& m) : m_R(1), m_m(m), m_N(0) {
  while (m_R < m_m) {
    m_R.magnitude().shl();
    m_N++;
  }
  // R is below 2m, so R - m is R reduced modulo m.
  m_Rinv = modinv(m_R - m_m, m_m);
  m_n1 = m_R - modinv(m_m, m_R);
}

void monty::mul(ZtLong& x, const ZtLong& y) {
  m_T.magnitude().mulLow(x.magnitude(), y.magnitude(), 2 * m_N);
  m_k.magnitude().mulLow(m_T.magnitude(), m_n1.magnitude(), m_N);
  x.magnitude().mulLow(m_k.magnitude(), m_m.magnitude(), 2 * m_N);
  x.magnitude().add(m_T.magnitude());
  x.magnitude().shr(m_N);
  if (x.magnitude().cf(m_m.magnitude()) >= 0)
    x.magnitude().subtract(m_m.magnitude());
}

ZtLong monty::exp(const ZtLong& x, const ZtLong& e) {
  ZtLong result = m_R - m_m;
  ZtLong t = (x * m_R) % m_m;
  if (t.is_negative()) t += m_m;
  const uint32_t n = e.magnitude().bits();
  for (uint32_t i = 0; i < n; i++) {
    if (e.magnitude().test(i)) mul(result, t);
    if (i + 1 < n) mul(t, t);
  }
  // The work values held products of key material.
  m_T.magnitude().clear();
  m_k.magnitude().clear();
  return (result * m_Rinv) % m_m;
}
