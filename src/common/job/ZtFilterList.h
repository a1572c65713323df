#ifndef ZT_FILTER_LIST_H
#define ZT_FILTER_LIST_H

#include "common/job/ZtFilter.h"
#include "utils/record/ZtList.h"

// Filters in order (record type 21, XML "filter_list"): the count under tag
// 1, one nested record per element under tag 10 in list order; XML: one
// "item" element each. Clearing or destroying the list deletes its elements.
class ZtFilterList : public ZtList<ZtFilter> {
 public:
  ZtFilterList();
  ZtFilterList(const ZtFilterList& o);
  ZtFilterList& operator=(const ZtFilterList& o);
  ~ZtFilterList() override;

  int type() const override;             // 21
  const char* typeXML() const override;  // "filter_list"
};

#endif
