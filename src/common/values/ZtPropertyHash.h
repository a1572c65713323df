#ifndef ZT_PROPERTY_HASH_H
#define ZT_PROPERTY_HASH_H

#include "utils/record/ZtHash.h"
#include "common/values/ZtProperty.h"
#include "utils/base/ZtString.h"

// Properties by key (type 92, XML "property_hash"); the hash owns keys and
// properties.  Filled from text, it keys each property by its resource
// name (host.memory).  Travels in the hash form of ZtHash.  Every walk,
// the text forms included, follows the slot order, not insertion order.
class ZtPropertyHash : public ZtHash<ZtProperty> {
 public:
  // Empty, 17 slots.
  ZtPropertyHash();
  // A slot-for-slot deep copy: same size, same slots, so the copy finds
  // the same keys and walks them in the same order.  Each property is
  // copied with ZtProperty::copy (class, name, value; no typed value).
  ZtPropertyHash(const ZtPropertyHash& o);
  ZtPropertyHash& operator=(const ZtPropertyHash& o);
  ZtPropertyHash(ZtPropertyHash&& o) = default;
  ZtPropertyHash& operator=(ZtPropertyHash&& o) noexcept = default;
  // Deletes keys and properties.
  ~ZtPropertyHash() override;

  ZT_RECORD(PropertyHash)

  // The fullname() texts in slot order joined by ","; empty for no
  // properties.
  ZtString convert() const;
  // The same with simplename().
  ZtString simpleconvert() const;
  // Deletes the keys and properties held, then stores one new property per
  // item of text (items as ZtExpression::split cuts them, each read with
  // ZtProperty::fullname) under its resname(); a later item of an equal
  // key replaces, and deletes, the earlier property.  An item without "="
  // gives an empty property under "unknown.".
  void revert(const ZtString& text);
};

#endif
