#ifndef ZT_STRING_LIST_H
#define ZT_STRING_LIST_H

#include "utils/record/ZtList.h"
#include "utils/base/ZtString.h"

// 1 when a is greater than b, -1 when less, 0 otherwise, in the string
// order of ZtString (the empty string first).
int zt_string_sort_func(const ZtString* a, const ZtString* b);

// A list of owned strings (type 55, XML "string_list"); travels as a count
// and one string item per element.
class ZtStringList : public ZtList<ZtString> {
 public:
  ZtStringList();
  ZtStringList(const ZtStringList& o);
  ZtStringList& operator=(const ZtStringList& o);
  ~ZtStringList() override;

  ZT_RECORD(StringList)

  // The elements in order with sep between each two; an undefined string
  // for an empty list.
  ZtString join(const ZtString& sep) const;
  // Sorts in place with zt_string_sort_func, or with cmp.
  void sort();
  void sort(int (*cmp)(const ZtString*, const ZtString*));
  // Index of the first element equal to s, or -1.
  int find(const ZtString& s) const;
};

#endif
