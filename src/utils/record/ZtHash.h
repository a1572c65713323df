#ifndef ZT_HASH_H
#define ZT_HASH_H

#include <type_traits>

#include "utils/base/ZtBaseHash.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtPackObj.h"
#include "utils/base/ZtString.h"

// ZtHash<T>: an owning string-keyed hash (ZtBaseHash) that is also a
// record.  T is ZtString or a record class.  A concrete hash derives from
// it and adds only type() and typeXML().
//
// Binary form: the count as an int under tag 1, then per entry in slot
// order the key as a string item under tag 10 followed by the value under
// tag 30 (a string item, or a nested record).  An entry whose value is null
// is counted but not written.  XML form: "key" and "element" element pairs;
// no count.  Decoding adds to what the hash holds; an equal key replaces
// its entry.
template <class T>
class ZtHash : public ZtBaseHash<T>, public ZtPack {
 public:
  ZtHash() = default;
  ZtHash(const ZtHash& o) : ZtBaseHash<T>(), ZtPack() { ZtBaseHash<T>::copy(o); }
  ZtHash& operator=(const ZtHash& o) {
    if (this != &o) {
      ZtBaseHash<T>::copy(o);
      ZtPack::operator=(o);
    }
    return *this;
  }
  ~ZtHash() override = default;

  // Each concrete container names its own type number and XML name.
  int type() const override = 0;
  const char* typeXML() const override = 0;

  void encode() override {
    static_assert(std::is_same<T, ZtString>::value || std::is_base_of<ZtPack, T>::value,
                  "hash values are ZtString or records");
    int count = this->length();
    store(1, count);
    int visited = 0;
    for (int i = 0, n = this->size(); i < n && visited < count; ++i) {
      const ZtString* key = this->slotKey(i);
      if (!key) continue;
      ++visited;
      if (T* value = this->slotValue(i)) {
        store(10, *key);
        store(30, *value);
      }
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
      T* value = new T;
      if (_readtag()) {
        restore(30, *value);
        _yank();
      }
      if (!this->set(value, key)) {
        delete value;
        delete key;
      }
    }
  }

  void encodeXML() override {
    int count = this->length();
    int visited = 0;
    for (int i = 0, n = this->size(); i < n && visited < count; ++i) {
      const ZtString* key = this->slotKey(i);
      if (!key) continue;
      ++visited;
      if (T* value = this->slotValue(i)) {
        storeXML("key", *key);
        storeXML("element", *value);
      }
    }
  }

  // Reads "key"/"element", "key1"/"element1", ... while the key exists; a
  // missing element leaves the value default.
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
      T* value = new T;
      restoreXML(valueName, *value);
      if (!this->set(value, key)) {
        delete value;
        delete key;
      }
    }
  }
};

#endif
