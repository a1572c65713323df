#ifndef ZT_BORROWED_LIST_H
#define ZT_BORROWED_LIST_H

#include <cstddef>
#include <vector>

// An ordered list of pointers that someone else owns: a hash lends its keys
// or elements to one (ZtBaseHash::keys, values).  It never deletes what it
// holds; clearing or destroying it only forgets the pointers, so it cannot
// free what its owner still uses.  The pointers stay valid as long as
// their owner keeps them.
template <class T>
class ZtBorrowedList {
 public:
  int length() const { return static_cast<int>(m_items.size()); }
  // The pointer at index i from the head; null outside 0 to length - 1.
  T* get(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_items.size() ? m_items[static_cast<size_t>(i)]
                                                             : nullptr;
  }
  // Appends a pointer; the list does not take it over.
  void push(T* item) { m_items.push_back(item); }
  // Forgets every pointer.
  void clear() { m_items.clear(); }

 private:
  std::vector<T*> m_items;
};

#endif
