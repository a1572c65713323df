#ifndef ZT_HASH_SLOTS_H
#define ZT_HASH_SLOTS_H

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "utils/base/ZtString.h"

// The hash function of every string-keyed hash: the sum of the key's bytes,
// each taken as a signed value, times successive powers of 7 (b0 * 1 +
// b1 * 7 + b2 * 49 ...), in wrapping 32-bit arithmetic.  The empty key
// hashes to 0.
uint32_t zt_hash_key(const ZtString& key);

// Where an entry for a key goes, as zt_hash_place answers it.
struct ZtHashPlace {
  int slot = -1;       // -1: no room within the allowed probes
  bool equal = false;  // the slot holds an equal key already
  bool spill = false;  // the slot lies beyond the key's regular probes
};

// Slot of the entry stored under key in the key array, or -1.  deleted is
// the marker of removed slots; spilled tells that some entry may live
// beyond its regular probes (see ZtHashSlots).
int zt_hash_find(ZtString* const* keys, const ZtString* deleted, int size,
                 bool spilled, const ZtString& key);

// Where an entry for key goes: its equal key, else the first deleted slot
// of its regular probes when they hold no empty slot, else the first empty
// one.  With spill set, a key whose regular probes are all taken may go to
// the first free slot of the fallback sequence instead of failing.
ZtHashPlace zt_hash_place(ZtString* const* keys, const ZtString* deleted,
                          int size, bool spilled, bool spill,
                          const ZtString& key);

// The slot table behind ZtBaseHash (V = element pointer) and ZtSimpleHash
// (V = plain value): open addressing over string keys.
//
// Slots: key null (empty), the address of the deleted marker (removed), or
// an owned key string (occupied).  The value of a slot without a key is
// never read.  Iteration visits slots 0 to size - 1, so a hash's order is
// its slot order.
//
// Regular probes: probe k, for k = 0 .. size / 2 - 1, looks at slot
// (h + d(k)) mod size with d(0) = 0 and d(k) = 2 << (k mod 32) in 32-bit
// unsigned arithmetic (h + d wraps before the remainder).  An insertion
// whose regular probes hold neither its key, an empty slot nor a deleted
// slot fails, and the table grows: the new size is size * 4 + rand() % 100
// + 1 (the C library's process-wide generator), and the entries move over
// in old slot order; when one does not fit the next size is drawn from
// the failed one.
//
// Fallback: d(k) repeats every 32 probes, so more than 32 keys with one
// hash value never fit however large the table grows.  After
// kMaxFailedGrowths growths that did not make room for an entry, the entry
// goes to the first free slot of the fallback sequence: its regular probes,
// then slots h mod size, h mod size + 1, ... round the whole table.  Such
// an entry marks the table as spilled; from then on lookups continue along
// the fallback sequence, and further keys whose regular probes are taken
// also spill while the table is at most half full, so pathological keys
// cost neither endless nor repeated growth.  Entries whose regular probes
// have room always sit where the regular probing puts them.
template <class V>
class ZtHashSlots {
 public:
  static constexpr int kInitialSize = 17;
  static constexpr int kMaxFailedGrowths = 1;
  static constexpr int kMaxSize = INT_MAX / 16;

  ZtHashSlots() { allocate(kInitialSize); }
  ~ZtHashSlots() {
    delete[] m_keys;
    delete[] m_values;
  }
  ZtHashSlots(const ZtHashSlots&) = delete;
  ZtHashSlots& operator=(const ZtHashSlots&) = delete;

  int size() const { return m_size; }
  int count() const { return m_count; }
  bool spilled() const { return m_spilled; }

  bool occupied(int slot) const {
    return slot >= 0 && slot < m_size && m_keys[slot] &&
           m_keys[slot] != &m_deleted;
  }
  bool isDeleted(int slot) const {
    return slot >= 0 && slot < m_size && m_keys[slot] == &m_deleted;
  }
  ZtString* key(int slot) const { return occupied(slot) ? m_keys[slot] : nullptr; }
  V& value(int slot) { return m_values[slot]; }
  const V& value(int slot) const { return m_values[slot]; }

  int find(const ZtString& key) const {
    if (m_count <= 0) return -1;
    return zt_hash_find(m_keys, &m_deleted, m_size, m_spilled, key);
  }

  // One insertion attempt without growth.  On success returns true with
  // the key string and value stored (both owned by the table now); an
  // equal key already stored has its old value handed to dispose(old)
  // first, and its old key string deleted unless it is key itself.
  template <class Dispose>
  bool insert(V v, ZtString* key, bool force, Dispose dispose) {
    bool spill = force || (m_spilled && 2LL * (m_count + 1) <= m_size);
    ZtHashPlace p = zt_hash_place(m_keys, &m_deleted, m_size, m_spilled,
                                  spill, *key);
    if (p.slot < 0) return false;
    if (p.equal) {
      dispose(m_values[p.slot]);
      if (m_keys[p.slot] != key) delete m_keys[p.slot];
    } else {
      ++m_count;
    }
    if (p.spill) m_spilled = true;
    m_keys[p.slot] = key;
    m_values[p.slot] = v;
    return true;
  }

  // Inserts, growing the table until the entry fits (see the class note).
  template <class Dispose>
  void set(V v, ZtString* key, Dispose dispose) {
    for (int grown = 0;; ++grown) {
      if (insert(v, key, false, dispose)) return;
      if (grown >= kMaxFailedGrowths && insert(v, key, true, dispose)) return;
      resize();
    }
  }

  // Grows the table (see the class note); the entries move, nothing is
  // copied.
  void resize() {
    ZtString** oldKeys = m_keys;
    V* oldValues = m_values;
    int oldSize = m_size;
    bool force = m_spilled;
    int size = m_size;
    for (int failed = 1;; ++failed) {
      size = nextSize(size);
      allocate(size);
      if (moveAll(oldKeys, oldValues, oldSize, force)) break;
      delete[] m_keys;
      delete[] m_values;
      if (failed >= kMaxFailedGrowths) force = true;
    }
    delete[] oldKeys;
    delete[] oldValues;
  }

  // Removes the entry in slot, which must be occupied: deletes its key
  // string, marks the slot deleted and returns its value.
  V take(int slot) {
    delete m_keys[slot];
    m_keys[slot] = &m_deleted;
    V v = m_values[slot];
    m_values[slot] = V();
    --m_count;
    return v;
  }

  // Deletes every key string, hands every stored value to dispose, and
  // empties every slot; the size stays.
  template <class Dispose>
  void clear(Dispose dispose) {
    for (int i = 0; i < m_size; ++i) {
      if (occupied(i)) {
        delete m_keys[i];
        dispose(m_values[i]);
      }
      m_keys[i] = nullptr;
      m_values[i] = V();
    }
    m_count = 0;
    m_spilled = false;
  }

  // Makes this table a slot-for-slot copy of o, copying each occupied
  // slot's value with copyValue(value) and its key string; deleted slots
  // stay deleted.  The table must be empty (cleared) before.
  template <class CopyValue>
  void copyFrom(const ZtHashSlots& o, CopyValue copyValue) {
    delete[] m_keys;
    delete[] m_values;
    allocate(o.m_size);
    for (int i = 0; i < m_size; ++i) {
      if (o.occupied(i)) {
        m_keys[i] = new ZtString(*o.m_keys[i]);
        m_values[i] = copyValue(o.m_values[i]);
      } else if (o.isDeleted(i)) {
        m_keys[i] = &m_deleted;
      }
    }
    m_count = o.m_count;
    m_spilled = o.m_spilled;
  }

  // Exchanges the whole contents of the two tables (slots, sizes, counts,
  // spill state); nothing is copied or allocated.
  void swap(ZtHashSlots& o) noexcept {
    if (&o == this) return;
    // Removed slots name their own table's marker.
    for (int i = 0; i < m_size; ++i)
      if (m_keys[i] == &m_deleted) m_keys[i] = &o.m_deleted;
    for (int i = 0; i < o.m_size; ++i)
      if (o.m_keys[i] == &o.m_deleted) o.m_keys[i] = &m_deleted;
    std::swap(m_keys, o.m_keys);
    std::swap(m_values, o.m_values);
    std::swap(m_size, o.m_size);
    std::swap(m_count, o.m_count);
    std::swap(m_spilled, o.m_spilled);
  }

 private:
  void allocate(int size) {
    m_keys = new ZtString*[size]();
    m_values = new V[size]();
    m_size = size;
    m_count = 0;
    m_spilled = false;
  }

  static int nextSize(int size) {
    long long n = 4LL * size + std::rand() % 100 + 1;
    return n > kMaxSize ? kMaxSize : static_cast<int>(n);
  }

  bool moveAll(ZtString** keys, V* values, int size, bool force) {
    auto keep = [](V&) {};
    for (int i = 0; i < size; ++i) {
      if (!keys[i] || keys[i] == &m_deleted) continue;
      if (!insert(values[i], keys[i], force, keep)) return false;
    }
    return true;
  }

  ZtString** m_keys = nullptr;
  ZtString m_deleted;  // never holds text; its address marks removed slots
  V* m_values = nullptr;
  int m_size = 0;
  int m_count = 0;
  bool m_spilled = false;  // some entry lies beyond its regular probes
};

#endif
