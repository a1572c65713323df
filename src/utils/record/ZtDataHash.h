#ifndef ZT_DATA_HASH_H
#define ZT_DATA_HASH_H

#include <memory>
#include <type_traits>
#include <utility>

#include "utils/record/ZtHashForm.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtSimpleHash.h"
#include "utils/base/ZtString.h"

// ZtDataHash<T>: a string-keyed hash of plain values (ZtSimpleHash) that
// is also a record; used with T = int.  A concrete hash derives from it
// and adds only type() and typeXML().
//
// Record forms as ZtHashForm writes them: the count under tag 1, then per
// entry in slot order the key as a string item under tag 10 followed by the
// value as an int item under tag 30.  XML form: "key" and "element"
// element pairs with the value in decimal; no count.  Decoding adds to
// what the hash holds.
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
  // Moves: the entries go over and o ends empty; the record base starts
  // fresh (or keeps its own state, in an assignment) as in a copy.
  ZtDataHash(ZtDataHash&& o) : ZtSimpleHash<T>(std::move(o)), ZtPack() {}
  ZtDataHash& operator=(ZtDataHash&& o) noexcept {
    if (this != &o) {
      ZtSimpleHash<T>::operator=(std::move(o));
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
    T value = T();
    ZtHashForm::encode(*this, *this, [this, &value](int slot) {
      value = this->slotValue(slot);
      return &value;
    });
  }
  void decode() override { ZtHashForm::decode(*this, freshValue, keepEntry()); }
  void encodeXML() override {
    T value = T();
    ZtHashForm::encodeXML(*this, *this, [this, &value](int slot) {
      value = this->slotValue(slot);
      return &value;
    });
  }
  void decodeXML() override {
    ZtHashForm::decodeXML(*this, currentNode(), freshValue, keepEntry());
  }

 private:
  static T freshValue() { return T(); }
  // A key that cannot be stored is deleted.
  auto keepEntry() {
    return [this](T value, std::unique_ptr<ZtString> key) { this->set(value, std::move(key)); };
  }
};

#endif
