/*
 * Keeps resources in order, finds one by bare name, and converts the list to and from the resource
 * string in either item form.
 */
#include "common/job/ZtResourceList.h"

#include "utils/record/ZtStringList.h"
#include "utils/expression/ZtExpression.h"

ZtResourceList::ZtResourceList() = default;

ZtResourceList::ZtResourceList(const ZtResourceList& o) : ZtList<ZtResource>(o) {}

ZtResourceList& ZtResourceList::operator=(const ZtResourceList& o) {
  ZtList<ZtResource>::operator=(o);
  return *this;
}

ZtResourceList::~ZtResourceList() = default;

ZtResource* ZtResourceList::find(const ZtString& name) const {
  for (int i = 0; i < length(); ++i) {
    ZtResource* r = get(i);
    // Only the name is compared, so host.cpu and global.cpu both match "cpu" and the earlier one
    // wins.
    if (r && r->name() == name) return r;
  }
  return nullptr;
}

ZtString ZtResourceList::convert() const {
  ZtString out;
  for (int i = 0; i < length(); ++i) {
    if (i > 0) out += ",";
    if (const ZtResource* r = get(i)) out += r->fullname();
  }
  return out;
}

ZtString ZtResourceList::simpleconvert() const {
  ZtString out;
  for (int i = 0; i < length(); ++i) {
    // Each item comes from simplename(), so a dynamic total is written as used/total here.
    if (i > 0) out += ",";
    if (const ZtResource* r = get(i)) out += r->simplename();
  }
  return out;
}

void ZtResourceList::revert(const ZtString& text) {
  // Split first: text may belong to one of the resources cleared here.
  ZtStringList items;
  ZtExpression::split(text, items);
  clear();
  for (int i = 0; i < items.length(); ++i) push(std::make_unique<ZtResource>(*items.get(i)));
}
