#ifndef ZT_BASE_HASH_H
#define ZT_BASE_HASH_H

#include <cstdint>
#include <memory>
#include <utility>

#include "utils/base/ZtBaseList.h"
#include "utils/base/ZtBorrowedList.h"
#include "utils/base/ZtHashSlots.h"
#include "utils/base/ZtString.h"

// A hash from text keys to pointers to elements of type T.  The hash owns
// both its key strings and its elements.  Open addressing over 17 slots at
// first; the probing, growth and fallback rules are those of ZtHashSlots.
//
// T needs a default constructor, a member copy(const T&) (used by copy and
// operator=) and a virtual destructor.
//
// Order: keys, values, copies and every walk over the slots (size(),
// slotKey(), slotValue()) visit the slots in index order, which depends on
// the keys, the insertion history and the table size, not on insertion
// order alone.
//
// Ownership: set takes the element and (in its pointer forms) the key
// string, as raw pointers or from std::unique_ptr holders; remove hands
// the element to the caller; release gives up every element; clear and
// the destructor delete elements and keys.  keys() and values() only lend
// the hash's own pointers.  Lent into a ZtBorrowedList they are safe;
// lent into a ZtBaseList (the older form), that list must be emptied with
// release() before it is cleared or destroyed, and must be empty when it
// is lent to again (keys() and values() clear it first).
template <class T>
class ZtBaseHash {
 public:
  ZtBaseHash() = default;
  // A deep copy, as copy() makes it.
  ZtBaseHash(const ZtBaseHash& o) { copy(o); }
  virtual ~ZtBaseHash() { clear(); }

  ZtBaseHash& operator=(const ZtBaseHash& o) {
    copy(o);
    return *this;
  }

  // Moves: the table with its elements and keys goes over as it is, slots
  // and order included; o ends empty (a new table of 17 slots for a moved
  // from hash, the target's emptied table after an assignment).
  // Assignment deletes the own elements first; moving a hash into itself
  // changes nothing.
  ZtBaseHash(ZtBaseHash&& o) { m_slots.swap(o.m_slots); }
  ZtBaseHash& operator=(ZtBaseHash&& o) noexcept {
    if (&o != this) {
      clear();
      m_slots.swap(o.m_slots);
    }
    return *this;
  }

  // Number of stored entries.
  int length() const { return m_slots.count(); }

  // The element stored under key (the hash keeps it), or null.
  T* get(const ZtString& key) const {
    int s = m_slots.find(key);
    return s < 0 ? nullptr : m_slots.value(s);
  }

  // Stores e (which may be null) under a new copy of key and takes
  // ownership of e.  An element already stored under an equal key is
  // deleted and replaced, together with its key string.  Returns true.
  bool set(T* e, const ZtString& key) {
    ZtString* k = new ZtString(key);
    if (set(e, k)) return true;
    delete k;
    return false;
  }

  // As set(e, key) but stores the key string itself, taking ownership of
  // both.  False, with nothing stored or taken, when key is null.
  bool set(T* e, ZtString* key) {
    if (!key || m_slots.size() <= 0) return false;
    m_slots.set(e, key, disposeUnless(e));
    return true;
  }

  // set(e, key) taking e over from its holder.  True.
  bool set(std::unique_ptr<T> e, const ZtString& key) {
    return set(std::move(e), std::make_unique<ZtString>(key));
  }
  // set(e, key) taking e and the key string over from their holders.
  // False, with nothing stored and e deleted, when key is null.
  bool set(std::unique_ptr<T> e, std::unique_ptr<ZtString> key) {
    if (!key || m_slots.size() <= 0) return false;
    m_slots.set(e.get(), key.get(), disposeUnless(e.get()));
    e.release();
    key.release();
    return true;
  }

  // One insertion attempt without growth: true when e and key (both taken
  // over) found a slot; false, with nothing stored or taken, when the
  // probes ran out.  set() grows and retries on false.
  bool _set(T* e, ZtString* key) {
    if (!key || m_slots.size() <= 0) return false;
    return m_slots.insert(e, key, false, disposeUnless(e));
  }

  // Grows the table; the entries keep their keys and elements.
  void resize() { m_slots.resize(); }

  // Detaches the element stored under key and returns it (the caller owns
  // it; it may be null); deletes the key string.  Null when the key is
  // absent.
  T* remove(const ZtString& key) {
    int s = m_slots.find(key);
    return s < 0 ? nullptr : m_slots.take(s);
  }

  // Deletes every element and key string; the size stays.
  void clear() {
    m_slots.clear([](T* e) { delete e; });
  }

  // Empties every slot without deleting the elements (their holders own
  // them); the key strings are deleted.  The size stays.
  void release() {
    m_slots.clear([](T*) {});
  }

  // Clears l, then lends it the hash's own key strings in slot order.
  void keys(ZtBaseList<ZtString>& l) const {
    l.clear();
    for (int i = 0; i < m_slots.size(); ++i) {
      if (m_slots.occupied(i)) l.push(m_slots.key(i));
    }
  }

  // The same lending into a list that cannot delete what it borrows.
  void keys(ZtBorrowedList<ZtString>& l) const {
    l.clear();
    for (int i = 0; i < m_slots.size(); ++i) {
      if (m_slots.occupied(i)) l.push(m_slots.key(i));
    }
  }

  // Clears l, then gives it new copies of the keys in slot order.
  void copykeys(ZtBaseList<ZtString>& l) const {
    l.clear();
    for (int i = 0; i < m_slots.size(); ++i) {
      if (m_slots.occupied(i)) l.push(std::make_unique<ZtString>(*m_slots.key(i)));
    }
  }

  // Clears l, then lends it the hash's own elements in slot order (null
  // elements included).
  void values(ZtBaseList<T>& l) const {
    l.clear();
    for (int i = 0; i < m_slots.size(); ++i) {
      if (m_slots.occupied(i)) l.push(m_slots.value(i));
    }
  }

  // The same lending into a list that cannot delete what it borrows.
  void values(ZtBorrowedList<T>& l) const {
    l.clear();
    for (int i = 0; i < m_slots.size(); ++i) {
      if (m_slots.occupied(i)) l.push(m_slots.value(i));
    }
  }

  // Replaces the contents by a slot-for-slot deep copy of o: same size,
  // same slots, removed slots included, so the copy finds what o finds in
  // the same order.  Copying a hash into itself changes nothing.
  void copy(const ZtBaseHash& o) {
    if (&o == this) return;
    clear();
    m_slots.copyFrom(o.m_slots, [](T* src) -> T* {
      if (!src) return nullptr;
      T* e = new T;
      e->copy(*src);
      return e;
    });
  }

  // The hash function: see zt_hash_key.
  static uint32_t _key(const ZtString& key) { return zt_hash_key(key); }

  // Walking the slots in order, for encoders and the like: slots 0 to
  // size() - 1; slotKey(i) is the key of an occupied slot and null for an
  // empty or removed one (or an i outside the table); slotValue(i) is the
  // element of an occupied slot, null otherwise.  Both stay owned by the
  // hash.
  int size() const { return m_slots.size(); }
  const ZtString* slotKey(int i) const { return m_slots.key(i); }
  T* slotValue(int i) const {
    return m_slots.occupied(i) ? m_slots.value(i) : nullptr;
  }

 private:
  // On replacement the old element goes, unless it is the one stored anew.
  static auto disposeUnless(T* e) {
    return [e](T* old) {
      if (old != e) delete old;
    };
  }

  ZtHashSlots<T*> m_slots;
};

#endif
