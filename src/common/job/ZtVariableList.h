#ifndef ZT_VARIABLE_LIST_H
#define ZT_VARIABLE_LIST_H

#include "common/job/ZtVariable.h"
#include "utils/record/ZtList.h"

// An ordered list of owned variables (type 121, XML "variable_list").
class ZtVariableList : public ZtList<ZtVariable> {
 public:
  ZtVariableList();
  ZtVariableList(const ZtVariableList& o);
  ZtVariableList& operator=(const ZtVariableList& o);
  ~ZtVariableList() override;

  ZT_RECORD(VariableList)
};

#endif
