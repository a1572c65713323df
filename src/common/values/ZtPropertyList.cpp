/*
 * Converts an ordered list of properties to and from comma-joined property texts, and finds a
 * property by its bare name.
 */
#include "common/values/ZtPropertyList.h"

#include "utils/expression/ZtExpression.h"
#include "utils/record/ZtStringList.h"

ZtPropertyList::ZtPropertyList() = default;
ZtPropertyList::ZtPropertyList(const ZtPropertyList& o) = default;
ZtPropertyList& ZtPropertyList::operator=(const ZtPropertyList& o) = default;
ZtPropertyList::~ZtPropertyList() = default;

ZtString ZtPropertyList::convert() const {
  ZtString out;
  for (int i = 0; i < length(); ++i) {
    if (i > 0) out += ",";
    // A null entry still gets its separator, so it shows as an empty item.
    if (const ZtProperty* p = get(i)) out += p->fullname();
  }
  return out;
}

ZtString ZtPropertyList::simpleconvert() const {
  ZtString out;
  for (int i = 0; i < length(); ++i) {
    if (i > 0) out += ",";
    if (const ZtProperty* p = get(i)) out += p->simplename();
  }
  return out;
}

void ZtPropertyList::revert(const ZtString& text) {
  clear();
  ZtStringList items;
  ZtExpression::split(text, items);
  for (int i = 0; i < items.length(); ++i) {
    ZtProperty* p = new ZtProperty;
    p->fullname(*items.get(i));
    push(p);
  }
}

ZtProperty* ZtPropertyList::find(const ZtString& name) const {
  for (int i = 0; i < length(); ++i) {
    ZtProperty* p = get(i);
    // Compares the name without the class, so host.memory and global.memory both match "memory";
    // the earlier one in the list wins.
    if (p && p->name() == name) return p;
  }
  return nullptr;
}
