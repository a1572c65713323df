#ifndef ZT_VARIABLE_ID_LIST_H
#define ZT_VARIABLE_ID_LIST_H

#include "common/job/ZtVariableId.h"
#include "utils/record/ZtList.h"

// An ordered list of owned variable ids (type 131, XML "variable_id_list").
class ZtVariableIdList : public ZtList<ZtVariableId> {
 public:
  ZtVariableIdList();
  ZtVariableIdList(const ZtVariableIdList& o);
  ZtVariableIdList& operator=(const ZtVariableIdList& o);
  ~ZtVariableIdList() override;

  ZT_RECORD(VariableIdList)
};

#endif
