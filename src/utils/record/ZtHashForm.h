#ifndef ZT_HASH_FORM_H
#define ZT_HASH_FORM_H

#include <memory>
#include <utility>

#include "utils/base/ZtString.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtPackObj.h"

// The record form of the string-keyed hash records, written once for both
// of them: ZtHash (elements held by pointer) and ZtDataHash (plain values).
//
// Binary form: the count as an int under tag 1, then per entry in slot
// order the key as a string item under tag 10 followed by the value under
// tag 30.  XML form: "key" and "element" element pairs (then "key1" and
// "element1", ...); no count.  Decoding adds to what the hash holds.
//
// The hash says how its values are kept through small callables:
//   valueAt(slot)      a pointer to the value of an occupied slot to write,
//                      or null to leave the entry out (it is still counted);
//   make()             a new default value holder: a std::unique_ptr to an
//                      element, or a plain value;
//   add(holder, key)   stores the decoded entry, taking the holder and the
//                      key (a std::unique_ptr<ZtString>).
class ZtHashForm {
 public:
  template <class Hash, class ValueAt>
  static void encode(ZtPack& record, const Hash& hash, ValueAt valueAt) {
    int count = hash.length();
    record.store(1, count);
    int visited = 0;
    for (int i = 0, n = hash.size(); i < n && visited < count; ++i) {
      const ZtString* key = hash.slotKey(i);
      if (!key) continue;
      ++visited;
      if (auto* value = valueAt(i)) {
        record.store(10, *key);
        record.store(30, *value);
      }
    }
  }

  // Called with the hash record's first item: reads the count from it and
  // then at most that many key and value item pairs.
  template <class Make, class Add>
  static void decode(ZtPack& record, Make make, Add add) {
    int count = 0;
    record.restore(1, count);
    for (int i = 0; i < count && record._readtag(); ++i) {
      auto key = std::make_unique<ZtString>();
      record.restore(10, *key);
      record._yank();
      auto value = make();
      if (record._readtag()) {
        record.restore(30, target(value));
        record._yank();
      }
      add(std::move(value), std::move(key));
    }
  }

  template <class Hash, class ValueAt>
  static void encodeXML(ZtPack& record, const Hash& hash, ValueAt valueAt) {
    int count = hash.length();
    int visited = 0;
    for (int i = 0, n = hash.size(); i < n && visited < count; ++i) {
      const ZtString* key = hash.slotKey(i);
      if (!key) continue;
      ++visited;
      if (auto* value = valueAt(i)) {
        record.storeXML("key", *key);
        record.storeXML("element", *value);
      }
    }
  }

  // Reads the pairs of node while the key exists; a missing element leaves
  // the value default.
  template <class Make, class Add>
  static void decodeXML(ZtPack& record, ZtPackObj* node, Make make, Add add) {
    if (!node) return;
    for (int n = 0;; ++n) {
      ZtString keyName("key"), valueName("element");
      if (n > 0) {
        keyName += n;
        valueName += n;
      }
      if (!node->holds(keyName)) return;
      auto key = std::make_unique<ZtString>();
      record.restoreXML(keyName, *key);
      auto value = make();
      record.restoreXML(valueName, target(value));
      add(std::move(value), std::move(key));
    }
  }

 private:
  // What a decoder writes into: the element a holder points to, or the
  // plain value itself.
  template <class T>
  static T& target(std::unique_ptr<T>& holder) {
    return *holder;
  }
  template <class T>
  static T& target(T& value) {
    return value;
  }
};

#endif
