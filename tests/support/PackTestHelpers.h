#ifndef PACK_TEST_HELPERS_H
#define PACK_TEST_HELPERS_H

// Helpers the tests of the record forms share: a record's packed bytes and
// XML text as strings, decoding from exact-size copies, reading XML back as
// the archive reader frames it, and the truncation loop.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "utils/record/ZtPack.h"

namespace packtest {

// What the last pack or packXML left in the record's buffer.
// Empty when nothing is there.
inline std::string contents(const ZtPack& r) {
  return r.packSize() > 0 ? std::string(r.packContents(), static_cast<size_t>(r.packSize()))
                          : std::string();
}

// The binary form of the record.
inline std::string packed(ZtPack& r) {
  r.pack();
  return contents(r);
}

// The XML text of the record.
inline std::string xml(ZtPack& r) {
  r.packXML();
  return contents(r);
}

// Decodes from a heap copy of exactly the given bytes, so that a read past
// the end is caught by the address sanitizer.
inline int unpackExact(ZtPack& r, const std::string& b) {
  std::unique_ptr<char[]> copy(new char[b.size() ? b.size() : 1]);
  std::memcpy(copy.get(), b.data(), b.size());
  return r.unpack(copy.get(), static_cast<int>(b.size()));
}

// Reads text as packXML writes it, enclosed in one further element as the
// archive reader does.
inline int unpackXML(ZtPack& r, const std::string& text) {
  std::string doc = "<doc>" + text + "</doc>";
  return r.unpackXML(doc.data(), static_cast<int>(doc.size()));
}

// Reads into `into` the XML text of `from`.
inline int readBack(ZtPack& from, ZtPack& into) { return unpackXML(into, xml(from)); }

// Decodes every proper prefix of a valid encoding into a fresh R, each from
// an exact-size copy, and hands the record and the prefix length to check.
template <class R, class Check>
void forEachPrefix(const std::string& full, Check check) {
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    R r;
    unpackExact(r, full.substr(0, n));
    check(r, n);
  }
}

// The same, where surviving the decode is the whole test.
template <class R>
void forEachPrefix(const std::string& full) {
  forEachPrefix<R>(full, [](R&, size_t) {});
}

// The elements of an XML text's top object (one tab deep), checked in order.
inline void expectElementsInOrder(const std::string& x, std::initializer_list<const char*> names) {
  size_t at = 0;
  for (const char* e : names) {
    SCOPED_TRACE(e);
    size_t found = x.find("\n\t<" + std::string(e) + ">", at);
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
}

}  // namespace packtest

#endif
