/*
 * Converts a hash of properties to and from comma-joined property texts, walking slots in index
 * order and keying each parsed property by its resource name.
 */
#include "common/values/ZtPropertyHash.h"

#include "utils/expression/ZtExpression.h"
#include "utils/record/ZtStringList.h"

ZtPropertyHash::ZtPropertyHash() = default;
ZtPropertyHash::ZtPropertyHash(const ZtPropertyHash& o) = default;
ZtPropertyHash& ZtPropertyHash::operator=(const ZtPropertyHash& o) = default;
ZtPropertyHash::~ZtPropertyHash() = default;

namespace {

template <class Text>
ZtString joined(const ZtPropertyHash& h, Text text) {
  ZtString out;
  bool first = true;
  for (int i = 0; i < h.size(); ++i) {
    // Empty slots add nothing; a keyed slot with no property still adds its comma, leaving an
    // empty item.
    if (!h.slotKey(i)) continue;
    if (!first) out += ",";
    first = false;
    if (const ZtProperty* p = h.slotValue(i)) out += text(*p);
  }
  return out;
}

}  // namespace

ZtString ZtPropertyHash::convert() const {
  return joined(*this, [](const ZtProperty& p) { return p.fullname(); });
}

ZtString ZtPropertyHash::simpleconvert() const {
  return joined(*this, [](const ZtProperty& p) { return p.simplename(); });
}

void ZtPropertyHash::revert(const ZtString& text) {
  clear();
  ZtStringList items;
  ZtExpression::split(text, items);
  for (int i = 0; i < items.length(); ++i) {
    ZtProperty* p = new ZtProperty;
    p->fullname(*items.get(i));
    set(p, p->resname());
  }
}
