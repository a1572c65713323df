#ifndef ZT_BASE_LIST_H
#define ZT_BASE_LIST_H

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "utils/base/ZtPool.h"

// An ordered list of pointers to elements of type T that the list owns.
// Serves as a growable array, a stack (push, pop, top) and a queue
// (push, shift).
//
// T needs a default constructor, a member copy(const T&) that makes the
// element a deep copy of another (used by copy and operator=), and a
// virtual destructor: elements are deleted through it.
//
// Ownership: push and steal take ownership (push also as a
// std::unique_ptr); pop, shift and remove hand the
// element to the caller; release gives up every element without deleting
// it; clear and the destructor delete what the list holds.  A list that
// was filled by a hash's keys() or values() only borrows its pointers and
// must be emptied with release() before it is cleared or destroyed; inside
// the library such pointers go into a ZtBorrowedList, which cannot delete.
//
// The elements occupy the slots bottom to top.  shift moves bottom up and
// leaves dead slots below it; they are reclaimed only when clear, release,
// copy or steal reset the list.  The slot array grows to twice its
// capacity plus one and never shrinks.
template <class T>
class ZtBaseList {
 public:
  ZtBaseList() = default;
  // A deep copy, as copy() makes it.
  ZtBaseList(const ZtBaseList& o) { copy(o); }
  virtual ~ZtBaseList() {
    clear();
    ZtPool::release(m_items, sizeof(T*) * static_cast<size_t>(m_capacity));
  }

  ZtBaseList& operator=(const ZtBaseList& o) {
    copy(o);
    return *this;
  }

  // Moves: the elements and the slot array go over as they are; o ends
  // empty.  Assignment deletes the own elements first; moving a list into
  // itself changes nothing.
  ZtBaseList(ZtBaseList&& o) noexcept { take(o); }
  ZtBaseList& operator=(ZtBaseList&& o) noexcept {
    if (&o != this) {
      clear();
      ZtPool::release(m_items, sizeof(T*) * static_cast<size_t>(m_capacity));
      take(o);
    }
    return *this;
  }

  // Number of elements.
  int length() const { return m_top - m_bottom + 1; }

  // The element at index i (0 is the first), or null when i is outside the
  // elements.  The list keeps ownership.
  T* get(int i) const {
    if (i < 0 || i > m_top - m_bottom) return nullptr;
    return m_items[m_bottom + i];
  }

  // Appends e as the new last element and takes ownership of it (e may be
  // null).  Always returns true.
  bool push(T* e) {
    if (m_top + 1 >= m_capacity) grow();
    m_items[++m_top] = e;
    return true;
  }
  // The same, taking e over from its holder (e may be null).
  bool push(std::unique_ptr<T> e) {
    if (m_top + 1 >= m_capacity) grow();
    m_items[++m_top] = e.release();
    return true;
  }

  // Detaches and returns the last element; null when the list is empty.
  // The caller owns the result.
  T* pop() {
    if (length() <= 0) return nullptr;
    return m_items[m_top--];
  }

  // The last element, still owned by the list; null when the list is empty.
  T* top() const {
    if (length() <= 0) return nullptr;
    return m_items[m_top];
  }

  // Detaches and returns the first element; null when the list is empty.
  // The caller owns the result.
  T* shift() {
    if (length() <= 0) return nullptr;
    return m_items[m_bottom++];
  }

  // Detaches and returns the element at index i, moving every later
  // element one place down; null when i is outside the elements.  The
  // caller owns the result.
  T* remove(int i) {
    if (i < 0 || i > m_top - m_bottom) return nullptr;
    int slot = m_bottom + i;
    T* e = m_items[slot];
    for (int s = slot; s < m_top; ++s) m_items[s] = m_items[s + 1];
    --m_top;
    return e;
  }

  // Stores e at index i, which must hold an element already, and returns
  // true; false (nothing stored, e not taken) otherwise.  The element that
  // was at i is not deleted: whoever holds its pointer owns it now.
  bool set(T* e, int i) {
    if (i < 0 || i > m_top - m_bottom) return false;
    m_items[m_bottom + i] = e;
    return true;
  }

  // Deletes every element and empties the list; the slot array stays.
  void clear() {
    // Last to first: the pool hands released blocks out again last in,
    // first out, so a list built next gets them in this list's order.
    for (int s = m_top; s >= m_bottom; --s) delete m_items[s];
    m_top = -1;
    m_bottom = 0;
  }

  // Empties the list without deleting anything: the elements belong to
  // whoever holds their pointers.
  void release() {
    m_top = -1;
    m_bottom = 0;
  }

  // Replaces the contents by deep copies of o's elements, in order (null
  // elements stay null).  Copying a list into itself changes nothing.
  void copy(const ZtBaseList& o) {
    if (&o == this) return;
    clear();
    for (int i = 0; i < o.length(); ++i) {
      const T* src = o.get(i);
      T* e = nullptr;
      if (src) {
        e = new T;
        e->copy(*src);
      }
      push(e);
    }
  }

  // Deletes the own elements, then takes over o's element pointers in
  // order; o ends empty without deleting anything.
  void steal(ZtBaseList& o) {
    if (&o == this) return;
    clear();
    for (int i = 0; i < o.length(); ++i) push(o.get(i));
    o.release();
  }

  // Sorts the elements in place with cmp (negative, zero or positive, as
  // for qsort).  Not stable: a quicksort with the middle element as pivot
  // and hole partitioning; the order of equal elements follows from it.
  void sort(int (*cmp)(const T*, const T*)) {
    if (length() <= 1) return;
    // Ranges are taken lowest first, exactly as a recursion would take
    // them, but from a heap stack so a deep partition cannot exhaust the
    // call stack.
    std::vector<std::pair<int, int>> pending{{m_bottom, m_top}};
    while (!pending.empty()) {
      int lo = pending.back().first;
      int hi = pending.back().second;
      pending.pop_back();
      int p = partition(lo, hi, cmp);
      if (hi > p) pending.emplace_back(p + 1, hi);
      if (lo < p) pending.emplace_back(lo, p - 1);
    }
  }

 protected:
  // Number of slots in the array.
  int capacity() const { return m_capacity; }

 private:
  // Takes over o's slot array and elements; o ends empty without any.
  void take(ZtBaseList& o) {
    m_items = o.m_items;
    m_capacity = o.m_capacity;
    m_top = o.m_top;
    m_bottom = o.m_bottom;
    o.m_items = nullptr;
    o.m_capacity = 0;
    o.m_top = -1;
    o.m_bottom = 0;
  }

  void grow() {
    // Past this the doubled capacity no longer fits the index type.
    if (m_capacity > (INT_MAX - 1) / 2) throw std::bad_alloc();
    int n = 2 * m_capacity + 1;
    // Slot arrays are small blocks of the pool.
    size_t bytes = sizeof(T*) * static_cast<size_t>(n);
    T** items = static_cast<T**>(ZtPool::allocate(bytes));
    std::memset(static_cast<void*>(items), 0, bytes);
    for (int s = m_bottom; s <= m_top; ++s) items[s] = m_items[s];
    ZtPool::release(m_items, sizeof(T*) * static_cast<size_t>(m_capacity));
    m_items = items;
    m_capacity = n;
  }

  int partition(int left, int right, int (*cmp)(const T*, const T*)) {
    int mid = left + (right - left) / 2;
    std::swap(m_items[left], m_items[mid]);
    T* pivot = m_items[left];
    while (left < right) {
      while (left < right && cmp(m_items[right], pivot) >= 0) --right;
      if (left != right) m_items[left++] = m_items[right];
      while (left < right && cmp(m_items[left], pivot) <= 0) ++left;
      if (left != right) m_items[right--] = m_items[left];
    }
    m_items[left] = pivot;
    return left;
  }

  T** m_items = nullptr;  // null until the first push
  int m_capacity = 0;
  int m_top = -1;         // slot of the last element
  int m_bottom = 0;       // slot of the first element
};

#endif
