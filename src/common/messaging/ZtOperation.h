#ifndef ZT_OPERATION_H
#define ZT_OPERATION_H

#include "common/job/ZtFilter.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtVariableId.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// An operation over jobs (record type 132, XML "operation_id_list"):
// filters, job ids, variable ids, a restrictions flag and a limit.  The
// library only receives it.
//
// Record form, in this order: filters (tag 1, filter list; XML
// "filter_list"), job ids (3, job id list; "job_id_list"), variable ids (2,
// variable id list; "variable_id_list"), restrictions (5, byte;
// "restrictions"), limit (6, int; "limit").  Tag 4 is not used.
class ZtOperation : public ZtPack {
 public:
  // Empty lists, restrictions 1, limit 0.
  ZtOperation();
  ZtOperation(const ZtOperation& other);
  ZtOperation& operator=(const ZtOperation& other);
  ~ZtOperation() override;
  // Deep copies of the three lists, restrictions and limit.
  void copy(const ZtOperation& other);

  ZT_RECORD(Operation)

  ZtFilterList& filters() { return m_filters; }
  const ZtFilterList& filters() const { return m_filters; }
  ZtJobIdList& jobids() { return m_jobids; }
  const ZtJobIdList& jobids() const { return m_jobids; }
  ZtVariableIdList& variableids() { return m_variableids; }
  const ZtVariableIdList& variableids() const { return m_variableids; }
  unsigned char restrictions() const { return m_restrictions; }
  void restrictions(unsigned char v) { m_restrictions = v; }
  int limit() const { return m_limit; }
  void limit(int v) { m_limit = v; }

  ZT_PACK_FIELDS(ZtOperation, ZtPack)

 private:
  ZtFilterList m_filters;
  ZtJobIdList m_jobids;
  ZtVariableIdList m_variableids;
  unsigned char m_restrictions;
  int m_limit;
};

#endif
