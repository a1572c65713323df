#ifndef ZT_SIMPLE_HASH_H
#define ZT_SIMPLE_HASH_H

#include <cstdint>
#include <memory>

#include "utils/base/ZtHashSlots.h"
#include "utils/base/ZtString.h"

// A hash from text keys to plain values of type T (int in this library)
// stored in the table itself.  It owns its key strings.  Slots, probing,
// growth and order are those of ZtBaseHash (see ZtHashSlots).
template <class T>
class ZtSimpleHash {
 public:
  ZtSimpleHash() = default;
  // A slot-for-slot copy, as copy() makes it.
  ZtSimpleHash(const ZtSimpleHash& o) { copy(o); }
  virtual ~ZtSimpleHash() { clear(); }

  ZtSimpleHash& operator=(const ZtSimpleHash& o) {
    copy(o);
    return *this;
  }

  // Moves, as ZtBaseHash moves: the table goes over as it is and o ends
  // empty.
  ZtSimpleHash(ZtSimpleHash&& o) { m_slots.swap(o.m_slots); }
  ZtSimpleHash& operator=(ZtSimpleHash&& o) noexcept {
    if (&o != this) {
      clear();
      m_slots.swap(o.m_slots);
    }
    return *this;
  }

  // Number of stored entries.
  int length() const { return m_slots.count(); }

  // The value stored under key, or T() (0) when the key is absent.
  T get(const ZtString& key) const {
    int s = m_slots.find(key);
    return s < 0 ? T() : m_slots.value(s);
  }

  // Stores v under a new copy of key, replacing the value of an equal key.
  // Returns true.
  bool set(T v, const ZtString& key) {
    ZtString* k = new ZtString(key);
    if (set(v, k)) return true;
    delete k;
    return false;
  }

  // As set(v, key) but stores the key string itself and takes ownership of
  // it.  False, with nothing stored or taken, when key is null.
  bool set(T v, ZtString* key) {
    if (!key || m_slots.size() <= 0) return false;
    m_slots.set(v, key, [](T&) {});
    return true;
  }
  // The same, taking the key string over from its holder.  False, with
  // nothing stored, when key is null.
  bool set(T v, std::unique_ptr<ZtString> key) {
    if (!key || m_slots.size() <= 0) return false;
    m_slots.set(v, key.get(), [](T&) {});
    key.release();
    return true;
  }

  // One insertion attempt without growth; see ZtBaseHash::_set.
  bool _set(T v, ZtString* key) {
    if (!key || m_slots.size() <= 0) return false;
    return m_slots.insert(v, key, false, [](T&) {});
  }

  // Grows the table; the entries keep their keys and values.
  void resize() { m_slots.resize(); }

  // Deletes every key string and empties every slot; the size stays.
  void clear() {
    m_slots.clear([](T&) {});
  }

  // Replaces the contents by a slot-for-slot copy of o.  Copying a hash
  // into itself changes nothing.
  void copy(const ZtSimpleHash& o) {
    if (&o == this) return;
    clear();
    m_slots.copyFrom(o.m_slots, [](const T& v) { return v; });
  }

  // The hash function: see zt_hash_key.
  static uint32_t _key(const ZtString& key) { return zt_hash_key(key); }

  // Walking the slots in order: slotKey(i) is the key of an occupied slot
  // and null otherwise; slotValue(i) its value, T() for a slot without key.
  int size() const { return m_slots.size(); }
  const ZtString* slotKey(int i) const { return m_slots.key(i); }
  T slotValue(int i) const {
    return m_slots.occupied(i) ? m_slots.value(i) : T();
  }

 private:
  ZtHashSlots<T> m_slots;
};

#endif
