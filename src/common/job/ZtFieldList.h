#ifndef ZT_FIELD_LIST_H
#define ZT_FIELD_LIST_H

#include "common/job/ZtField.h"
#include "utils/record/ZtList.h"

// Query and filter fields in order (record type 23, XML "field_list"): the
// count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each. Clearing or destroying the list
// deletes its elements.
class ZtFieldList : public ZtList<ZtField> {
 public:
  ZtFieldList();
  ZtFieldList(const ZtFieldList& o);
  ZtFieldList& operator=(const ZtFieldList& o);
  ~ZtFieldList() override;

  int type() const override;             // 23
  const char* typeXML() const override;  // "field_list"
};

#endif
