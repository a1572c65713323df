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

// Probes past this many only revisit slots: d(k) for k >= 1 repeats every
// 32 probes and d(31) = d(0) = 0, so probes 0 to 32 see every offset.
constexpr int kDistinctProbes = 33;

ZtHashProbe zt_hash_probe(ZtString* const* keys, const ZtString* deleted,
                          int size, uint32_t h, const ZtString& key,
                          long long& probes) {
  ZtHashProbe p;
  if (size <= 0) return p;
  int n = size / 2 < kDistinctProbes ? size / 2 : kDistinctProbes;
  for (int k = 0; k < n; ++k) {
    int s = regularSlot(h, k, size);
    ++probes;
    if (!keys[s]) {
      p.slot = s;
      return p;
    }
    if (keys[s] == deleted) {
      if (p.firstDeleted < 0) p.firstDeleted = s;
    } else if (sameKey(*keys[s], key)) {
      p.slot = s;
      p.equal = true;
      p.firstDeleted = -1;
      return p;
    }
  }
  return p;
}

bool zt_hash_crowded(ZtString* const* keys, const ZtString* deleted,
                     int size, uint32_t h, long long& probes) {
  int seen[kDistinctProbes];
  int distinct = 0;
  int n = size / 2 < kDistinctProbes ? size / 2 : kDistinctProbes;
  for (int k = 0; k < n; ++k) {
    int s = regularSlot(h, k, size);
    ++probes;
    bool again = false;
    for (int i = 0; i < distinct; ++i) again = again || seen[i] == s;
    if (again) continue;
    if (!keys[s] || keys[s] == deleted || zt_hash_key(*keys[s]) != h) return false;
    seen[distinct++] = s;
  }
  return distinct >= 32;
}

int zt_hash_compare(const ZtString& a, const ZtString& b) {
  int n = a.length() < b.length() ? a.length() : b.length();
  int c = n > 0 ? std::memcmp(a.value(), b.value(), static_cast<size_t>(n)) : 0;
  if (c != 0) return c;
  return a.length() < b.length() ? -1 : (a.length() > b.length() ? 1 : 0);
}

void ZtHashFreeSlots::reset(int size) {
  m_size = size < 0 ? 0 : size;
  m_levels.clear();
  size_t bits = static_cast<size_t>(m_size);
  do {
    size_t words = (bits + 63) / 64;
    if (words == 0) words = 1;
    m_levels.emplace_back(words, 0);
    bits = words;
  } while (bits > 1);
}

void ZtHashFreeSlots::mark(int slot, bool free) {
  if (slot < 0 || slot >= m_size) return;
  size_t pos = static_cast<size_t>(slot);
  for (auto& level : m_levels) {
    uint64_t& w = level[pos / 64];
    bool before = w != 0;
    uint64_t bit = uint64_t(1) << (pos % 64);
    w = free ? (w | bit) : (w & ~bit);
    if ((w != 0) == before) return;
    pos /= 64;
  }
}

int ZtHashFreeSlots::next(int from, long long& probes) const {
  if (from < 0) from = 0;
  if (from >= m_size) return -1;
  size_t pos = static_cast<size_t>(from);
  size_t level = 0;
  // Up until a word holds a set bit at or after pos ...
  for (;;) {
    ++probes;
    const std::vector<uint64_t>& words = m_levels[level];
    size_t w = pos / 64;
    if (w >= words.size()) return -1;
    uint64_t bits = words[w] & (~uint64_t(0) << (pos % 64));
    if (bits) {
      pos = w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
      break;
    }
    if (level + 1 == m_levels.size()) return -1;
    pos = w + 1;
    ++level;
  }
  // ... then down along the first set bits.
  while (level > 0) {
    --level;
    ++probes;
    pos = pos * 64 + static_cast<size_t>(__builtin_ctzll(m_levels[level][pos]));
  }
  return static_cast<int>(pos);
}
