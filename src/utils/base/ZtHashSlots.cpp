#include "utils/base/ZtHashSlots.h"

#include <cstring>

namespace {

// Offset of regular probe k.  The shift count is k mod 32, so k = 31 gives
// 0 and the offsets repeat from k = 32 on.
uint32_t probeOffset(int k) {
  if (k == 0) return 0;
  return static_cast<uint32_t>(2) << (k % 32);
}

int regularSlot(uint32_t h, int k, int size) {
  return static_cast<int>((h + probeOffset(k)) % static_cast<uint32_t>(size));
}

// Slot j of the fallback tail: every slot once, starting at h mod size.
int tailSlot(uint32_t h, int j, int size) {
  uint32_t start = h % static_cast<uint32_t>(size);
  return static_cast<int>((start + static_cast<uint32_t>(j)) %
                          static_cast<uint32_t>(size));
}

// Keys are told apart by all of their bytes, as the hash function reads
// them: ZtString's == stops at a NUL byte, so two keys that differ only
// after one would hash apart yet compare equal.
bool sameKey(const ZtString& a, const ZtString& b) {
  return a.length() == b.length() &&
         std::memcmp(a.value(), b.value(), static_cast<size_t>(a.length())) == 0;
}

}  // namespace

uint32_t zt_hash_key(const ZtString& key) {
  const char* p = key.value();
  int n = key.length();
  uint32_t h = 0;
  uint32_t power = 1;
  for (int i = 0; i < n; ++i) {
    // The byte counts as signed: 0xE9 adds -23.
    h += static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(p[i]))) * power;
    power *= 7;
  }
  return h;
}

int zt_hash_find(ZtString* const* keys, const ZtString* deleted, int size,
                 bool spilled, const ZtString& key) {
  if (size <= 0) return -1;
  uint32_t h = zt_hash_key(key);
  int probes = size / 2;
  for (int k = 0; k < probes; ++k) {
    int s = regularSlot(h, k, size);
    if (!keys[s]) return -1;
    if (keys[s] != deleted && sameKey(*keys[s], key)) return s;
  }
  if (!spilled) return -1;
  // A spilled entry found no empty slot on its way when it was stored, and
  // slots never become empty again short of a clear or a rebuild, so an
  // empty slot still ends the search.
  for (int j = 0; j < size; ++j) {
    int s = tailSlot(h, j, size);
    if (!keys[s]) return -1;
    if (keys[s] != deleted && sameKey(*keys[s], key)) return s;
  }
  return -1;
}

ZtHashPlace zt_hash_place(ZtString* const* keys, const ZtString* deleted,
                          int size, bool spilled, bool spill,
                          const ZtString& key) {
  ZtHashPlace place;
  if (size <= 0) return place;
  uint32_t h = zt_hash_key(key);
  int probes = size / 2;
  int firstDeleted = -1;
  for (int k = 0; k < probes; ++k) {
    int s = regularSlot(h, k, size);
    if (!keys[s]) {
      place.slot = firstDeleted >= 0 ? firstDeleted : s;
      return place;
    }
    if (keys[s] == deleted) {
      if (firstDeleted < 0) firstDeleted = s;
    } else if (sameKey(*keys[s], key)) {
      place.slot = s;
      place.equal = true;
      return place;
    }
  }
  // The regular probes are all taken.  The key may still sit further on
  // when entries have spilled, and must not be stored twice.
  int freeTail = -1;
  if (spilled || spill) {
    for (int j = 0; j < size; ++j) {
      int s = tailSlot(h, j, size);
      if (!keys[s]) {
        if (freeTail < 0) freeTail = s;
        break;
      }
      if (keys[s] == deleted) {
        if (freeTail < 0) freeTail = s;
      } else if (sameKey(*keys[s], key)) {
        place.slot = s;
        place.equal = true;
        return place;
      }
    }
  }
  if (firstDeleted >= 0) {
    place.slot = firstDeleted;
  } else if (spill && freeTail >= 0) {
    place.slot = freeTail;
    place.spill = true;
  }
  return place;
}
