/*
 * Implements ordering, joining and lookup for a list of strings. sort hands its comparator to the
 * ZtBaseList sort. join and find walk the elements by index through get and pass over null slots.
 */
#include "utils/record/ZtStringList.h"

int zt_string_sort_func(const ZtString* a, const ZtString* b) {
  if (*a > *b) return 1;
  if (*a < *b) return -1;
  return 0;
}

ZtStringList::ZtStringList() = default;
ZtStringList::ZtStringList(const ZtStringList& o) = default;
ZtStringList& ZtStringList::operator=(const ZtStringList& o) = default;
ZtStringList::~ZtStringList() = default;

ZtString ZtStringList::join(const ZtString& sep) const {
  ZtString out;
  for (int i = 0, n = length(); i < n; ++i) {
    if (i > 0) out += sep;
    // A null element adds nothing, but the separator before it is still written.
    if (const ZtString* s = get(i)) out += *s;
  }
  return out;
}

void ZtStringList::sort() { sort(zt_string_sort_func); }

void ZtStringList::sort(int (*cmp)(const ZtString*, const ZtString*)) {
  ZtBaseList<ZtString>::sort(cmp);
}

int ZtStringList::find(const ZtString& s) const {
  for (int i = 0, n = length(); i < n; ++i) {
    const ZtString* e = get(i);
    if (e && *e == s) return i;
  }
  return -1;
}
