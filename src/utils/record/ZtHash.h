#ifndef ZT_HASH_H
#define ZT_HASH_H

#include <memory>
#include <type_traits>
#include <utility>

#include "utils/base/ZtBaseHash.h"
#include "utils/record/ZtHashForm.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// ZtHash<T>: an owning string-keyed hash (ZtBaseHash) that is also a
// record.  T is ZtString or a record class.  A concrete hash derives from
// it and adds only type() and typeXML().
//
// Record forms as ZtHashForm writes them: the count under tag 1, then per
// entry in slot order the key as a string item under tag 10 followed by the
// value under tag 30 (a string item, or a nested record).  An entry whose
// value is null is counted but not written.  XML form: "key" and "element"
// element pairs; no count.  Decoding adds to what the hash holds; an equal
// key replaces its entry.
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
  // Moves: the entries go over and o ends empty; the record base starts
  // fresh (or keeps its own state, in an assignment) as in a copy.
  ZtHash(ZtHash&& o) : ZtBaseHash<T>(std::move(o)), ZtPack() {}
  ZtHash& operator=(ZtHash&& o) noexcept {
    if (this != &o) {
      ZtBaseHash<T>::operator=(std::move(o));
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
    ZtHashForm::encode(*this, *this, [this](int slot) { return this->slotValue(slot); });
  }
  void decode() override { ZtHashForm::decode(*this, freshValue, keepEntry()); }
  void encodeXML() override {
    ZtHashForm::encodeXML(*this, *this, [this](int slot) { return this->slotValue(slot); });
  }
  void decodeXML() override {
    ZtHashForm::decodeXML(*this, currentNode(), freshValue, keepEntry());
  }

 private:
  static std::unique_ptr<T> freshValue() { return std::make_unique<T>(); }
  // An entry whose key cannot be stored is deleted.
  auto keepEntry() {
    return [this](std::unique_ptr<T> value, std::unique_ptr<ZtString> key) {
      this->set(std::move(value), std::move(key));
    };
  }
};

// A typed hash with nothing of its own, as ZT_RECORD_LIST (ZtList.h) makes
// a list: ZT_RECORD_HASH(JobIdHash, ZtJobId) makes ZtJobIdHash, a
// ZtHash<ZtJobId> that answers the row JobIdHash.
#define ZT_RECORD_HASH(Name, Element)                                     \
  class Zt##Name : public ZtHash<Element> {                               \
   public:                                                                \
    Zt##Name() = default;                                                 \
    Zt##Name(const Zt##Name& o) = default;                                \
    Zt##Name& operator=(const Zt##Name& o) = default;                     \
    ~Zt##Name() override = default;                                       \
    ZT_RECORD(Name)                                                       \
  };

#endif
