#ifndef ZT_LIST_H
#define ZT_LIST_H

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "utils/base/ZtBaseList.h"
#include "utils/base/ZtPool.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtPackObj.h"
#include "utils/base/ZtString.h"

namespace zt_list_detail {

// An element of a decoded list made in a run of the pool (ZtPool.h): a T
// and nothing more, whose block goes back to the run when it is deleted.
template <class T>
class InRun final : public T {
 public:
  InRun() = default;
  static void operator delete(void* p, std::size_t) { ZtPool::releaseSlot(p); }
};

// Makes the elements of one decoding.  Records come from runs: one block
// for as many elements as the list announces, at most as many as the
// bytes left can hold and kRun at a time.  Each element is still deleted
// on its own, by the list or by whoever took it out of the list.
template <class T, bool = std::is_base_of<ZtPack, T>::value>
class ElementMaker {
 public:
  T* make(int, int) { return new T; }
};

template <class T>
class ElementMaker<T, true> {
 public:
  ElementMaker() = default;
  ~ElementMaker() {
    if (m_run) ZtPool::closeRun(m_run);
  }
  ElementMaker(const ElementMaker&) = delete;
  ElementMaker& operator=(const ElementMaker&) = delete;

  // An element for the next item, `wanted` elements (this one included)
  // being announced and `left` bytes following its head.
  T* make(int wanted, int left) {
    void* slot = m_run ? ZtPool::runSlot(m_run) : nullptr;
    if (!slot) {
      if (m_run) ZtPool::closeRun(m_run);
      m_run = nullptr;
      // A further element takes at least an item head, a type and a length.
      long long n = 1 + static_cast<long long>(left) / 12;
      if (n > wanted) n = wanted;
      if (n > m_nextRun) n = m_nextRun;
      if (n < 2) return new T;
      m_run = ZtPool::openRun(sizeof(InRun<T>), static_cast<size_t>(n));
      if (m_nextRun < kLargestRun) m_nextRun *= 2;
      slot = ZtPool::runSlot(m_run);
    }
    try {
      return ::new (slot) InRun<T>;
    } catch (...) {
      ZtPool::unusedSlot(slot);
      throw;
    }
  }

 private:
  // Runs double from kRun slots up to kLargestRun: a short list takes a
  // block of its own size, a long one (a job's hundred thousand items)
  // blocks of a few megabytes, faulted in as huge pages (ZtPool::openRun)
  // rather than page by page.
  static constexpr long long kRun = 128;
  static constexpr long long kLargestRun = 8192;
  long long m_nextRun = kRun;
  ZtPool::Run* m_run = nullptr;
};

}  // namespace zt_list_detail

// ZtList<T>: an owning list (ZtBaseList) that is also a record.  T is
// ZtString or a record class.  A concrete list derives from it and adds
// only type() and typeXML().
//
// Binary form: the length as an int under tag 1, then one item per element
// under tag 10 in list order: a string item for ZtString elements, a
// nested record otherwise.  XML form: one element "item" per element; no
// count.  Decoding appends to what the list holds.
template <class T>
class ZtList : public ZtBaseList<T>, public ZtPack {
 public:
  ZtList() = default;
  // A deep copy of the elements and a fresh record base.
  ZtList(const ZtList& o) : ZtBaseList<T>(), ZtPack() { ZtBaseList<T>::copy(o); }
  // The same deep copy; the record base keeps its own state.
  ZtList& operator=(const ZtList& o) {
    if (this != &o) {
      ZtBaseList<T>::copy(o);
      ZtPack::operator=(o);
    }
    return *this;
  }
  // Moves: the elements go over and o ends empty; the record base starts
  // fresh (or keeps its own state, in an assignment) as in a copy.
  ZtList(ZtList&& o) noexcept : ZtBaseList<T>(std::move(o)), ZtPack() {}
  ZtList& operator=(ZtList&& o) noexcept {
    if (this != &o) {
      ZtBaseList<T>::operator=(std::move(o));
      ZtPack::operator=(o);
    }
    return *this;
  }
  ~ZtList() override = default;

  // Each concrete container names its own type number and XML name.
  int type() const override = 0;
  const char* typeXML() const override = 0;

  void encode() override {
    static_assert(std::is_same<T, ZtString>::value || std::is_base_of<ZtPack, T>::value,
                  "list elements are ZtString or records");
    int n = this->length();
    store(1, n);
    for (int i = 0; i < n; ++i) {
      T* e = this->get(i);
      if (e) {
        store(10, *e);
      } else {
        // A null slot still travels, as a default element, so that the
        // count holds.
        T blank;
        store(10, blank);
      }
    }
  }

  // The count the list's binary form stated when it was decoded (the
  // largest, should it state more than one); 0 before.  A list whose
  // elements were left out for their number (ZtListCut.h) has the count
  // and no elements.
  int stated() const { return m_stated; }

  // Called with the list record's first item: reads the count from it and
  // then at most that many further items as elements.
  void decode() override {
    int count = 0;
    restore(1, count);
    if (count > m_stated) m_stated = count;
    zt_list_detail::ElementMaker<T> maker;
    for (int i = 0; i < count && _readtag(); ++i) {
      T* e = maker.make(count - i, remaining());
      bool wrongType = false;
      if constexpr (std::is_same<T, ZtString>::value) {
        restore(10, *e);
      } else {
        // The element is exactly a T: decoded through T's own calls.
        const ZtPackCursor* in = _cursor();
        if (in && !in->taken && in->tag == 10 && in->kind == ZT_PACK_OBJECT) {
          wrongType = in->left >= 8 && _rc_int32(in->at) != e->T::type();
          _takeRecord(static_cast<T&>(*e));
        }
      }
      this->push(e);
      if (wrongType) {
        // An element of another record type ends the list.
        _drop();
        return;
      }
      _yank();
    }
  }

  void encodeXML() override {
    int n = this->length();
    const ZtString item("item");
    for (int i = 0; i < n; ++i) {
      T* e = this->get(i);
      if (e) {
        storeXML(item, *e);
      } else {
        T blank;
        storeXML(item, blank);
      }
    }
  }

  // Reads "item", "item1", "item2", ... while the element exists.
  void decodeXML() override {
    ZtPackObj* node = currentNode();
    if (!node) return;
    ZtString name;
    for (int n = 0;; ++n) {
      name = "item";
      if (n > 0) name += n;
      if (!node->holds(name)) return;
      T* e = new T;
      restoreXML(name, *e);
      this->push(e);
    }
  }

 private:
  int m_stated = 0;
};

// A typed list with nothing of its own is one line, after its element's
// class and beside its row in ZT_RECORD_TYPES:
//
//   ZT_RECORD_LIST(JobIdList, ZtJobId)
//
// makes ZtJobIdList, a ZtList<ZtJobId> that answers the row JobIdList.  It
// copies deeply, and moves: a move hands the elements over (no element is
// copied) and leaves the source empty.  ZT_RECORD_LIST_MOVE_ONLY makes the
// same list without a copy, for elements that are not copied (expression
// trees).
#define ZT_RECORD_LIST_WITH_COPY_(Name, Element, Copy)                    \
  class Zt##Name : public ZtList<Element> {                               \
   public:                                                                \
    Zt##Name() = default;                                                 \
    Zt##Name(const Zt##Name& o) = Copy;                                   \
    Zt##Name& operator=(const Zt##Name& o) = Copy;                        \
    Zt##Name(Zt##Name&& o) noexcept = default;                            \
    Zt##Name& operator=(Zt##Name&& o) noexcept = default;                 \
    ~Zt##Name() override = default;                                       \
    ZT_RECORD(Name)                                                       \
  };
#define ZT_RECORD_LIST(Name, Element) ZT_RECORD_LIST_WITH_COPY_(Name, Element, default)
#define ZT_RECORD_LIST_MOVE_ONLY(Name, Element) ZT_RECORD_LIST_WITH_COPY_(Name, Element, delete)

#endif
