#ifndef ZT_PROPERTY_LIST_H
#define ZT_PROPERTY_LIST_H

#include "utils/record/ZtList.h"
#include "common/values/ZtProperty.h"
#include "utils/base/ZtString.h"

// Properties in order (type 91, XML "property_list"); the list owns them.
// Travels in the list form of ZtList.  Its text form, the property string,
// is the properties' texts joined by ",".
class ZtPropertyList : public ZtList<ZtProperty> {
 public:
  ZtPropertyList();
  ZtPropertyList(const ZtPropertyList& o);
  ZtPropertyList& operator=(const ZtPropertyList& o);
  ZtPropertyList(ZtPropertyList&& o) noexcept = default;
  ZtPropertyList& operator=(ZtPropertyList&& o) noexcept = default;
  // Deletes the properties.
  ~ZtPropertyList() override;

  ZT_RECORD(PropertyList)

  // The fullname() texts in list order joined by ","; empty for no
  // properties.
  ZtString convert() const;
  // The same with simplename().
  ZtString simpleconvert() const;
  // Deletes the properties held, then appends one new property per item
  // of text (items as ZtExpression::split cuts them), read with
  // ZtProperty::fullname.  Every item gives a property, one without "="
  // an empty one.
  void revert(const ZtString& text);
  // The first property whose name (not resource name) equals name; null
  // when none does.  The list keeps ownership.
  ZtProperty* find(const ZtString& name) const;
};

#endif
