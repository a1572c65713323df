/*
 * Manages the limb array behind ZtUnit: growth, limb access, zeroing and truncated multiplication.
 * Every array that leaves a unit goes through release, which wipes it, hands it to the optional
 * test hook and then frees it. Both reserve and the destructor use that path, so old limbs are
 * never freed unwiped. fast_mul clears the target and adds schoolbook partial products only into
 * the limbs below the kept width, and trim restores the no-high-zero-limb rule at the end.
 */
#include "utils/bignum/ZtUnit.h"

#include <algorithm>
#include <new>

namespace {
ZtUnit::ReleaseHook g_releaseHook = nullptr;
}

ZtUnit::ReleaseHook ZtUnit::_setReleaseHook(ReleaseHook hook) {
  ReleaseHook old = g_releaseHook;
  g_releaseHook = hook;
  return old;
}

void ZtUnit::release(uint32_t* limbs, uint32_t capacity) {
  wipe(limbs, capacity);
  if (g_releaseHook != nullptr && limbs != nullptr) g_releaseHook(limbs, capacity);
  delete[] limbs;
}

ZtUnit::ZtUnit() : m_length(0), m_limbs(nullptr), m_capacity(0) {}

ZtUnit::~ZtUnit() { release(m_limbs, m_capacity); }

void ZtUnit::wipe(uint32_t* p, uint32_t n) {
  // A volatile store cannot be dropped as a dead write before the free.
  volatile uint32_t* v = p;
  for (uint32_t i = 0; i < n; i++) v[i] = 0;
}

uint32_t ZtUnit::get(uint32_t i) const {
  return i < m_length ? m_limbs[i] : 0;
}

void ZtUnit::trim() {
  while (m_length > 0 && m_limbs[m_length - 1] == 0) m_length--;
}

void ZtUnit::set(uint32_t i, uint32_t x) {
  if (i < m_capacity) {
    if (i >= m_length) {
      // Limbs between the old length and i are zeroed first, so no stale limb from an earlier,
      // longer value becomes part of the number; trim then drops the top limb if zero was written
      // there.
      std::fill(m_limbs + m_length, m_limbs + i, 0u);
      m_length = i + 1;
    }
    m_limbs[i] = x;
    trim();
    return;
  }
  if (x == 0) return;
  // At UINT32_MAX, i + 1 would wrap to 0 and reserve could not make room for the limb.
  if (i == UINT32_MAX) throw std::bad_alloc();
  reserve(i + 1);
  std::fill(m_limbs + m_length, m_limbs + i, 0u);
  m_limbs[i] = x;
  m_length = i + 1;
}

void ZtUnit::reserve(uint32_t n) {
  if (n <= m_capacity) return;
  uint32_t* limbs = new uint32_t[n];
  std::copy(m_limbs, m_limbs + m_length, limbs);
  std::fill(limbs + m_length, limbs + n, 0u);
  release(m_limbs, m_capacity);
  m_limbs = limbs;
  m_capacity = n;
}

void ZtUnit::clear() {
  wipe(m_limbs, m_capacity);
  m_length = 0;
}

void ZtUnit::swap(ZtUnit& other) {
  std::swap(m_length, other.m_length);
  std::swap(m_limbs, other.m_limbs);
  std::swap(m_capacity, other.m_capacity);
}

void ZtUnit::fast_mul(const ZtUnit& x, const ZtUnit& y, uint32_t keep) {
  if (&x == this || &y == this) {
    // The product is built in place, so an operand that is also the target
    // is multiplied into a fresh unit first.
    ZtUnit t;
    t.fast_mul(x, y, keep);
    swap(t);
    return;
  }
  // keep rounded up to whole limbs: keep 70 gives 2 + 1 = 3 limbs.
  const uint32_t L = keep / 32 + (keep % 32 != 0 ? 1 : 0);
  reserve(L);
  // The whole capacity is zeroed, not just L limbs, because the loop below reads each target limb
  // as a running partial sum.
  std::fill(m_limbs, m_limbs + m_capacity, 0u);
  m_length = 0;
  if (L == 0) return;

  const uint32_t xn = std::min(x.m_length, L);
  for (uint32_t i = 0; i < xn; i++) {
    const uint64_t m = x.m_limbs[i];
    uint64_t c = 0;
    // jend stops the row at the end of y or at L, whichever comes first, so no product limb at or
    // above L is ever computed.
    const uint64_t jend = std::min<uint64_t>(uint64_t(i) + y.m_length, L);
    uint32_t j = i;
    for (; j < jend; j++) {
      // m * y + limb + c never exceeds 2^64 - 1.
      const uint64_t s = m * y.m_limbs[j - i] + m_limbs[j] + c;
      m_limbs[j] = uint32_t(s);
      c = s >> 32;
    }
    while (c != 0 && j < L) {
      const uint64_t s = uint64_t(m_limbs[j]) + c;
      m_limbs[j] = uint32_t(s);
      c = s >> 32;
      j++;
    }
  }
  // For keep 70, 70 % 32 = 6 and the mask is 63, so limb 2 keeps 6 bits: 64 + 6 = 70 bits in all.
  if (keep % 32 != 0) m_limbs[L - 1] &= (uint32_t(1) << (keep % 32)) - 1;
  m_length = L;
  trim();
}
