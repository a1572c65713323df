#ifndef ZT_DATA_HASH_H
#define ZT_DATA_HASH_H

#include <type_traits>

#include "utils/record/ZtPack.h"
#include "utils/record/ZtPackObj.h"
#include "utils/base/ZtSimpleHash.h"
#include "utils/base/ZtString.h"

// ZtDataHash<T>: a string-keyed hash of plain values (ZtSimpleHash) that
// is also a record; used with T = int.  A concrete hash derives from it
// and adds only type() and typeXML().
//
// Binary form: the count as an int under tag 1, then per entry in slot
// order the key as a string item under tag 10 followed by the value as an
// int item under tag 30.  XML form: "key" and "element" element pairs with
// the value in decimal; no count.  Decoding adds to what the hash holds.
template <class T>
class ZtDataHash : public ZtSimpleHash<T>, public ZtPack {
 public:
  ZtDataHash() = default;
  ZtDataHash(const ZtDataHash& o) : ZtSimpleHash<T>(), ZtPack() { ZtSimpleHash<T>::copy(o); }
  ZtDataHash& operator=(const ZtDataHash& o) {
    if (this != &o) {
      ZtSimpleHash<T>::copy(o);
      ZtPack::operator=(o);
    }
    return *this;
  }
  ~ZtDataHash() override = default;

  // Each concrete container names its own type number and XML name.
  int type() const override = 0;
  const char* typeXML() const override = 0;

  void encode() override {
    static_assert(std::is_same<T, int>::value, "data hash values are int");
    int count = this->length();
    store(1, count);
    int visited = 0;
    for (int i = 0, n = this->size(); i < n && visited < count; ++i) {
      const ZtString* key = this->slotKey(i);
      if (!key) continue;
      ++visited;
      store(10, *key);
      store(30, this->slotValue(i));
    }
  }

  // Called with the hash record's first item: reads the count from it and
  // then at most that many key and value item pairs.
  void decode() override {
    int count = 0;
    restore(1, count);
    for (int i = 0; i < count && _readtag(); ++i) {
      ZtString* key = new ZtString;
      restore(10, *key);
      _yank();
      T value = T();
      if (_readtag()) {
        restore(30, value);
        _yank();
      }
      if (!this->set(value, key)) delete key;
    }
  }

  void encodeXML() override {
    int count = this->length();
    int visited = 0;
    for (int i = 0, n = this->size(); i < n && visited < count; ++i) {
      const ZtString* key = this->slotKey(i);
      if (!key) continue;
      ++visited;
      storeXML("key", *key);
      storeXML("element", this->slotValue(i));
    }
  }

  // Reads "key"/"element", "key1"/"element1", ... while the key exists; a
  // missing element gives the value 0.
  void decodeXML() override {
    ZtPackObj* node = currentNode();
    if (!node) return;
    for (int n = 0;; ++n) {
      ZtString keyName("key"), valueName("element");
      if (n > 0) {
        keyName += n;
        valueName += n;
      }
      if (!node->variables().get(keyName) && !node->elements().get(keyName)) return;
      ZtString* key = new ZtString;
      restoreXML(keyName, *key);
      T value = T();
      restoreXML(valueName, value);
      if (!this->set(value, key)) delete key;
    }
  }
};

#endif
