#ifndef ZT_UNIT_H
#define ZT_UNIT_H

#include <cstdint>

// A growable array of 32-bit limbs, least significant first, holding an
// unsigned magnitude.  The limb at length() - 1 is never zero; the value
// zero has length 0.  Limbs are key material: every array is overwritten
// with zeros before it is released.
class ZtUnit {
 public:
  ZtUnit();
  ~ZtUnit();
  ZtUnit(const ZtUnit&) = delete;
  ZtUnit& operator=(const ZtUnit&) = delete;

  // Limb i, or 0 when i is at or beyond length().
  uint32_t get(uint32_t i) const;
  // Sets limb i to x, growing the array to exactly i + 1 limbs when a
  // non-zero limb is written beyond the capacity, and trims high zero
  // limbs.  Writing zero beyond the capacity changes nothing.
  void set(uint32_t i, uint32_t x);
  // Grows the array to exactly n limbs when n exceeds the capacity.
  void reserve(uint32_t n);
  // Zeroes every allocated limb and makes the value zero; keeps the array.
  void clear();
  uint32_t length() const { return m_length; }
  uint32_t capacity() const { return m_capacity; }

  // Sets this unit to the low `keep` bits of x times y.  x or y may be this
  // unit itself.
  void fast_mul(const ZtUnit& x, const ZtUnit& y, uint32_t keep);

  // Exchanges the contents of two units without copying limbs.
  void swap(ZtUnit& other);

  // Overwrites n words at p with zeros in a way the compiler keeps.
  static void wipe(uint32_t* p, uint32_t n);

  // Test seam: when set, called with every limb array just before it is
  // released (after the wipe).  Returns the hook it replaces.
  using ReleaseHook = void (*)(const uint32_t* limbs, uint32_t capacity);
  static ReleaseHook _setReleaseHook(ReleaseHook hook);

 private:
  void trim();
  static void release(uint32_t* limbs, uint32_t capacity);

  uint32_t m_length;
  uint32_t* m_limbs;
  uint32_t m_capacity;
};

#endif
