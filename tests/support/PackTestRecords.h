#ifndef PACK_TEST_RECORDS_H
#define PACK_TEST_RECORDS_H

// Small records that exist only for the tests of the record forms.  Each is
// written the way a library record is: its fields in one table.

#include <cstdio>
#include <functional>
#include <string>

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtList.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtPackObj.h"
#include "utils/base/ZtString.h"

namespace packtest {

// "00 01 0a" -> the three bytes.
inline std::string bytes(const char* hex) {
  std::string out;
  int hi = -1;
  for (const char* p = hex; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// A record's packed bytes: the version word 1, then items written in hex.
inline std::string packedOf(const char* hexItems) {
  return bytes((std::string("00 00 00 01") + hexItems).c_str());
}

// The bytes as upper-case hex pairs separated by blanks.
inline std::string hex(const char* p, int n) {
  std::string out;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(p[i]));
    if (i) out += ' ';
    out += b;
  }
  return out;
}

inline std::string hex(const ZtPack& p) { return hex(p.packContents(), p.packSize()); }

inline std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

// A record whose encode runs a given function: tests of the store
// operations themselves.
struct Raw : ZtPack {
  std::function<void(ZtPack&)> enc;
  int type() const override { return 999; }
  void encode() override {
    if (enc) enc(*this);
  }
  void decode() override {}
  void encodeXML() override {}
  void decodeXML() override {}
};

// Type 105, one string under tag 1.
class Inner : public ZtPack {
 public:
  int type() const override { return 105; }
  const char* typeXML() const override { return "inner"; }
  void copy(const Inner& o) { fields().copy(*this, o); }
  ZtString text;
  ZT_PACK_FIELDS(Inner, ZtPack)
};

// Type 106, one int under tag 1.
class Other : public ZtPack {
 public:
  int type() const override { return 106; }
  const char* typeXML() const override { return "other"; }
  int number = 0;
  ZT_PACK_FIELDS(Other, ZtPack)
};

// An int under tag 1, a string under tag 2, an Inner under tag 3.
class Example : public ZtPack {
 public:
  int type() const override { return 900; }
  const char* typeXML() const override { return "example"; }
  int number = 0;
  ZtString text;
  Inner inner;
  ZT_PACK_FIELDS(Example, ZtPack)
};

// One field of every kind, the tag equal to the kind.
class AllKinds : public ZtPack {
 public:
  int type() const override { return 902; }
  const char* typeXML() const override { return "all_kinds"; }
  int i = 0;
  char c = 0;
  ZtString s;
  Inner o;
  float f = 0;
  unsigned char u = 0;
  long long l = 0;
  std::string show() const {
    char b[160];
    std::snprintf(b, sizeof b, "i=%d c=%d s=%s o=%s f=%g u=%d l=%lld", i, c, s.value(),
                  o.text.value(), static_cast<double>(f), u, l);
    return b;
  }
  ZT_PACK_FIELDS(AllKinds, ZtPack)
};

// Shared tags: an Inner and an Other both under tag 3 (told apart by
// nested type), an int and a string both under tag 5 (told apart by kind),
// and an int under tag 6 after them.
class Shared : public ZtPack {
 public:
  int type() const override { return 901; }
  const char* typeXML() const override { return "shared"; }
  Inner inner;
  Other other;
  int count = 0;
  ZtString name;
  int last = 0;
  std::string show() const {
    return "inner=" + text(inner.text) + " other=" + std::to_string(other.number) +
           " count=" + std::to_string(count) + " name=" + text(name) +
           " last=" + std::to_string(last);
  }
  ZT_PACK_FIELDS(Shared, ZtPack)
};

// A record built on Example: its base's fields come first; `sum` is derived
// after decoding; `note` is copied but never travels; `cache` is neither.
class Derived : public Example {
 public:
  int type() const override { return 903; }
  const char* typeXML() const override { return "derived"; }
  int extra = 0;
  int sum = 0;
  ZtString note;
  int cache = 0;
  void copy(const Derived& o) {
    Example::fields().copy(*this, o);
    fields().copy(*this, o);
    _decoded();
  }
  void _decoded() override { sum = number + extra; }
  ZT_PACK_FIELDS(Derived, Example)
};

class Tree;

// A list of Trees: a record can contain itself through lists.
class TreeList : public ZtList<Tree> {
 public:
  int type() const override { return 905; }
  const char* typeXML() const override { return "tree_list"; }
};

// Children first (tag 2), then the value (tag 1).
class Tree : public ZtPack {
 public:
  int type() const override { return 904; }
  const char* typeXML() const override { return "tree"; }
  void copy(const Tree& o) { fields().copy(*this, o); }
  int value = -1;
  TreeList children;
  ZT_PACK_FIELDS(Tree, ZtPack)
};

class Branch;

class BranchList : public ZtList<Branch> {
 public:
  int type() const override { return 921; }
  const char* typeXML() const override { return "branch_list"; }
};

// A Tree with an Other under tag 3: a record that nests no further, at
// every depth of a chain.
class Branch : public ZtPack {
 public:
  int type() const override { return 920; }
  const char* typeXML() const override { return "branch"; }
  void copy(const Branch& o) { fields().copy(*this, o); }
  int value = -1;
  BranchList children;
  Other leaf;
  ZT_PACK_FIELDS(Branch, ZtPack)
};

// A record with a hooked field: a pointer that exists only when the input
// names it, as a message's content does.
class Holder : public ZtPack {
 public:
  Holder() = default;
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() override { delete content; }
  int type() const override { return 906; }
  const char* typeXML() const override { return "holder"; }
  int tag = 0;
  Inner* content = nullptr;
  void storeContent() {
    if (content) store(3, *content);
  }
  void restoreContent() {
    if (currentKind() != ZT_PACK_OBJECT || remaining() < 8) return;
    if (_rc_int32(readPosition()) != 105) return;
    if (!content) content = new Inner;
    restore(3, *content);
  }
  void storeContentXML() {
    if (content) storeXML("content", *content);
  }
  void restoreContentXML() {
    if (!currentNode() || !currentNode()->elements().get("content")) return;
    if (!content) content = new Inner;
    restoreXML("content", *content);
  }
  ZT_PACK_FIELDS(Holder, ZtPack)
};

}  // namespace packtest

#endif
