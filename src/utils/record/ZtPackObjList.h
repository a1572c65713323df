#ifndef ZT_PACK_OBJ_LIST_H
#define ZT_PACK_OBJ_LIST_H

#include <cstddef>
#include <cstring>
#include <vector>

#include "utils/base/ZtBaseList.h"
#include "utils/record/ZtPackObj.h"

// The XML reader's stack of open parse nodes; its top is the element at
// length() - 1.  Owns the nodes still on it that own their arena (see
// ZtPackObj); the others go with their arena.
class ZtPackObjList : public ZtBaseList<ZtPackObj> {
 public:
  ZtPackObjList();
  ~ZtPackObjList() override;

  // The parser that fills the stack (an expat XML_Parser), so that a
  // callback can stop it; null when none.
  void* parser = nullptr;
  // Set while a secure record is read: the nodes' texts are zeroed when
  // the tree goes.
  bool secure = false;

  // The text read so far in the open node at depth d (0 the bottom of the
  // stack), kept between the callbacks.  Zeroed whenever it is given up.
  class Text {
   public:
    Text() = default;
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    Text(Text&& o) noexcept : m_bytes(o.m_bytes), m_length(o.m_length), m_capacity(o.m_capacity) {
      o.m_bytes = nullptr;
      o.m_length = o.m_capacity = 0;
    }
    void append(const char* p, int n) {
      if (m_capacity - m_length < static_cast<size_t>(n)) reserve(m_length + static_cast<size_t>(n));
      std::memcpy(m_bytes + m_length, p, static_cast<size_t>(n));
      m_length += static_cast<size_t>(n);
    }
    void clear() { m_length = 0; }
    const char* bytes() const { return m_bytes; }
    int length() const { return static_cast<int>(m_length); }

   private:
    void reserve(size_t n);
    char* m_bytes = nullptr;
    size_t m_length = 0;
    size_t m_capacity = 0;
  };
  Text& text(int depth) {
    if (static_cast<size_t>(depth) >= m_texts.size()) m_texts.resize(static_cast<size_t>(depth) + 1);
    return m_texts[static_cast<size_t>(depth)];
  }

  // The element names met in the last node read at depth d, in order, and
  // how many the open node there has met so far.
  struct Names {
    std::vector<const ZtPackArena::Name*> seen;
    size_t next = 0;
  };
  Names& names(int depth) {
    if (static_cast<size_t>(depth) >= m_names.size()) m_names.resize(static_cast<size_t>(depth) + 1);
    return m_names[static_cast<size_t>(depth)];
  }

 private:
  std::vector<Text> m_texts;
  std::vector<Names> m_names;
};

#endif
