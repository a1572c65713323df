#ifndef ZT_HASH_SLOTS_H
#define ZT_HASH_SLOTS_H

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "utils/base/ZtPool.h"
#include "utils/base/ZtString.h"

// The hash function of every string-keyed hash: the sum of the key's bytes,
// each taken as a signed value, times successive powers of 7 (b0 * 1 +
// b1 * 7 + b2 * 49 ...), in wrapping 32-bit arithmetic.  The empty key
// hashes to 0.
uint32_t zt_hash_key(const ZtString& key);

// Where the regular probes of a key lead, as zt_hash_probe answers it.
struct ZtHashProbe {
  int slot = -1;          // the equal key's slot, else the first empty slot,
                          // else -1 (every probed slot is taken)
  bool equal = false;     // slot holds an equal key
  int firstDeleted = -1;  // the first deleted slot met before slot, or -1
};

// Follows the regular probes of key (hash value h) in the key array.
// Probes past the 33rd only revisit slots already seen, so at most 33
// slots are looked at.  Adds the number of slots looked at to probes.
ZtHashProbe zt_hash_probe(ZtString* const* keys, const ZtString* deleted,
                          int size, uint32_t h, const ZtString& key,
                          long long& probes);

// True when the regular probes of hash value h fall on 32 different slots
// that all hold keys of that same hash value.  Then a further key of that
// value cannot sit on its regular probes in a table of any size: at most
// 32 different slots are ever probed for one hash value.
bool zt_hash_crowded(ZtString* const* keys, const ZtString* deleted,
                     int size, uint32_t h, long long& probes);

// Keys are told apart by all of their bytes, as the hash function reads
// them.  Answers <0, 0 or >0 as memcmp does, shorter keys first on a tie.
int zt_hash_compare(const ZtString& a, const ZtString& b);

// The free (empty or removed) slots of a table, for finding the first free
// slot at or after a given one in a few steps: a bit per slot, and above
// it levels of 64-bit words with a bit per non-zero word of the level
// below, up to a single word.
class ZtHashFreeSlots {
 public:
  // size slots, none free.
  void reset(int size);
  void mark(int slot, bool free);
  // The first free slot at or after from, or -1.  Adds its steps to probes.
  int next(int from, long long& probes) const;

 private:
  std::vector<std::vector<uint64_t>> m_levels;
  int m_size = 0;
};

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
// hash value never fit however large the table grows.  Such an entry goes
// to the first free slot of its fallback sequence instead: its regular
// probes, then slots h mod size, h mod size + 1, ... round the whole table.
// It does so without growth when its regular probes hold 32 keys of its
// own hash value and the table is at most half full (growth could not make
// room), and otherwise after kMaxFailedGrowths growths that did not make
// room.  Such an entry marks the table as spilled; from then on further
// keys whose regular probes are taken also spill while the table is at
// most half full, so pathological keys cost neither endless nor repeated
// growth.  Entries whose regular probes have room always sit where the
// regular probing puts them.
//
// Cost: a spilled table keeps an index of its spilled entries ordered by
// key and a map of its free slots, so an operation costs at most 33
// regular probes plus a logarithmic search, also when every key has the
// same hash value.  probes() and growths() count the work done, for tests.
template <class V>
class ZtHashSlots {
 public:
  static constexpr int kInitialSize = 17;
  static constexpr int kMaxFailedGrowths = 1;
  static constexpr int kMaxSize = INT_MAX / 16;

  ZtHashSlots() { allocate(kInitialSize); }
  ~ZtHashSlots() { release(m_keys, m_values, m_size); }
  ZtHashSlots(const ZtHashSlots&) = delete;
  ZtHashSlots& operator=(const ZtHashSlots&) = delete;

  int size() const { return m_size; }
  int count() const { return m_count; }
  bool spilled() const { return m_spilled; }

  // Slots and index entries looked at, and tables allocated by growth,
  // since construction.
  long long probes() const { return m_probes; }
  long long growths() const { return m_growths; }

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
    if (m_count <= 0 || m_size <= 0) return -1;
    ZtHashProbe p = zt_hash_probe(m_keys, &m_deleted, m_size, zt_hash_key(key),
                                  key, m_probes);
    if (p.equal) return p.slot;
    // A spilled entry found no empty slot among its regular probes when it
    // was stored, and slots never become empty again short of a clear or a
    // rebuild, so an empty slot there still means absent.
    if (p.slot >= 0 || !m_spill) return -1;
    auto it = m_spill->index.find(key);
    return it == m_spill->index.end() ? -1 : *it;
  }

  // One insertion attempt without growth.  On success returns true with
  // the key string and value stored (both owned by the table now); an
  // equal key already stored has its old value handed to dispose(old)
  // first, and its old key string deleted unless it is key itself.
  template <class Dispose>
  bool insert(V v, ZtString* key, bool force, Dispose dispose) {
    bool spill = force || (m_spilled && halfFreeAfterOneMore());
    Place p = place(*key, spill);
    if (p.slot < 0) return false;
    if (p.equal) {
      dispose(m_values[p.slot]);
      if (m_keys[p.slot] != key) delete m_keys[p.slot];
    } else {
      ++m_count;
    }
    m_keys[p.slot] = key;
    m_values[p.slot] = v;
    if (!p.equal && m_spill) m_spill->free.mark(p.slot, false);
    if (p.spill) {
      m_spilled = true;
      m_spill->index.insert(p.slot);
    }
    return true;
  }

  // Inserts, growing the table until the entry fits (see the class note).
  template <class Dispose>
  void set(V v, ZtString* key, Dispose dispose) {
    for (int grown = 0;; ++grown) {
      if (insert(v, key, false, dispose)) return;
      if ((grown >= kMaxFailedGrowths || crowded(*key)) &&
          insert(v, key, true, dispose)) {
        return;
      }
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
    m_keys = nullptr;
    m_values = nullptr;
    for (int failed = 1;; ++failed) {
      size = nextSize(size);
      ++m_growths;
      allocate(size);
      if (moveAll(oldKeys, oldValues, oldSize, force)) break;
      release(m_keys, m_values, m_size);
      m_keys = nullptr;
      m_values = nullptr;
      if (failed >= kMaxFailedGrowths) force = true;
    }
    release(oldKeys, oldValues, oldSize);
  }

  // Removes the entry in slot, which must be occupied: deletes its key
  // string, marks the slot deleted and returns its value.
  V take(int slot) {
    if (m_spill) {
      m_spill->index.erase(slot);
      m_spill->free.mark(slot, true);
    }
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
    m_spill.reset();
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
    release(m_keys, m_values, m_size);
    m_keys = nullptr;
    m_values = nullptr;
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
    if (o.m_spill) {
      makeSpill();
      for (int s : o.m_spill->index) m_spill->index.insert(m_spill->index.end(), s);
    }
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
    // A spill index orders slots through its owner's keys: it moves along
    // with the slots and is told its new owner.
    std::swap(m_spill, o.m_spill);
    if (m_spill) m_spill->owner = this;
    if (o.m_spill) o.m_spill->owner = &o;
  }

 private:
  struct Place {
    int slot = -1;       // -1: no room within the allowed probes
    bool equal = false;  // the slot holds an equal key already
    bool spill = false;  // the slot lies beyond the key's regular probes
  };

  // Orders slots by the bytes of their keys; a bare key string compares
  // with slots too, so the index can be searched without a slot.
  struct SlotOrder {
    using is_transparent = void;
    const ZtHashSlots* const* owner;  // the spill's owner, which a swap changes
    const ZtString& keyOf(int slot) const { return *(*owner)->m_keys[slot]; }
    bool less(const ZtString& a, const ZtString& b) const {
      ++(*owner)->m_probes;
      return zt_hash_compare(a, b) < 0;
    }
    bool operator()(int a, int b) const { return less(keyOf(a), keyOf(b)); }
    bool operator()(int a, const ZtString& b) const { return less(keyOf(a), b); }
    bool operator()(const ZtString& a, int b) const { return less(a, keyOf(b)); }
  };

  // What a spilled table keeps beside its slots.
  struct Spill {
    explicit Spill(const ZtHashSlots* t) : owner(t), index(SlotOrder{&owner}) {}
    const ZtHashSlots* owner;        // the table whose slots these are
    std::set<int, SlotOrder> index;  // slots of the spilled entries
    ZtHashFreeSlots free;            // empty and deleted slots
  };

  // The slot arrays come from ZtPool (a parse node holds two hashes, so
  // small tables are built and released often).  Keys start empty and
  // values value-initialised, as new[]() gives them.
  void allocate(int size) {
    m_spill.reset();
    size_t n = static_cast<size_t>(size);
    void* keys = ZtPool::allocate(n * sizeof(ZtString*));
    void* values = nullptr;
    try {
      values = ZtPool::allocate(n * sizeof(V));
    } catch (...) {
      ZtPool::release(keys, n * sizeof(ZtString*));
      throw;
    }
    m_keys = static_cast<ZtString**>(keys);
    for (size_t i = 0; i < n; ++i) m_keys[i] = nullptr;
    m_values = static_cast<V*>(values);
    for (size_t i = 0; i < n; ++i) new (m_values + i) V();
    m_size = size;
    m_count = 0;
    m_spilled = false;
  }

  // Gives back slot arrays that allocate(size) made; nothing for null.
  static void release(ZtString** keys, V* values, int size) {
    size_t n = static_cast<size_t>(size);
    if (keys) ZtPool::release(keys, n * sizeof(ZtString*));
    if (values) {
      for (size_t i = 0; i < n; ++i) values[i].~V();
      ZtPool::release(values, n * sizeof(V));
    }
  }

  void makeSpill() {
    m_spill.reset(new Spill(this));
    m_spill->free.reset(m_size);
    for (int i = 0; i < m_size; ++i) {
      if (!occupied(i)) m_spill->free.mark(i, true);
    }
  }

  bool halfFreeAfterOneMore() const { return 2LL * (m_count + 1) <= m_size; }

  // Whether growth cannot make room for key (see zt_hash_crowded) while
  // the table has room enough to take it beyond its regular probes.
  bool crowded(const ZtString& key) const {
    return halfFreeAfterOneMore() &&
           zt_hash_crowded(m_keys, &m_deleted, m_size, zt_hash_key(key), m_probes);
  }

  // Where an entry for key goes: its equal key, else the first deleted slot
  // of its regular probes when they hold no empty slot, else the first
  // empty one.  With spill set, a key whose regular probes are all taken
  // may go to the first free slot of the fallback sequence instead.
  Place place(const ZtString& key, bool spill) {
    Place place;
    if (m_size <= 0) return place;
    uint32_t h = zt_hash_key(key);
    ZtHashProbe p = zt_hash_probe(m_keys, &m_deleted, m_size, h, key, m_probes);
    if (p.equal) {
      place.slot = p.slot;
      place.equal = true;
      return place;
    }
    if (p.slot >= 0) {
      place.slot = p.firstDeleted >= 0 ? p.firstDeleted : p.slot;
      return place;
    }
    // The regular probes are all taken.  The key may still sit beyond them
    // when entries have spilled, and must not be stored twice.
    if (m_spill) {
      auto it = m_spill->index.find(key);
      if (it != m_spill->index.end()) {
        place.slot = *it;
        place.equal = true;
        return place;
      }
    }
    if (p.firstDeleted >= 0) {
      place.slot = p.firstDeleted;
    } else if (spill) {
      if (!m_spill) makeSpill();
      int start = static_cast<int>(h % static_cast<uint32_t>(m_size));
      int s = m_spill->free.next(start, m_probes);
      if (s < 0) s = m_spill->free.next(0, m_probes);
      if (s >= 0) {
        place.slot = s;
        place.spill = true;
      }
    }
    return place;
  }

  static int nextSize(int size) {
    long long n = 4LL * size + std::rand() % 100 + 1;
    return n > kMaxSize ? kMaxSize : static_cast<int>(n);
  }

  // Moves the entries of the old arrays over in old slot order.  An entry
  // that growth cannot help spills at once; any other that finds no room
  // fails the move unless force is set.
  bool moveAll(ZtString** keys, V* values, int size, bool force) {
    auto keep = [](V&) {};
    for (int i = 0; i < size; ++i) {
      if (!keys[i] || keys[i] == &m_deleted) continue;
      if (insert(values[i], keys[i], force, keep)) continue;
      if (!(crowded(*keys[i]) && insert(values[i], keys[i], true, keep))) return false;
    }
    return true;
  }

  ZtString** m_keys = nullptr;
  ZtString m_deleted;  // never holds text; its address marks removed slots
  V* m_values = nullptr;
  int m_size = 0;
  int m_count = 0;
  bool m_spilled = false;  // some entry lies beyond its regular probes
  std::unique_ptr<Spill> m_spill;  // kept while spilled (built on first need)
  mutable long long m_probes = 0;
  long long m_growths = 0;
};

#endif
