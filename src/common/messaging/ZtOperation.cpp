#include "common/messaging/ZtOperation.h"

ZtOperation::ZtOperation() : m_restrictions(1), m_limit(0) {}

ZtOperation::ZtOperation(const ZtOperation& other) : ZtOperation() { copy(other); }

ZtOperation& ZtOperation::operator=(const ZtOperation& other) {
  copy(other);
  return *this;
}

ZtOperation::~ZtOperation() = default;

void ZtOperation::copy(const ZtOperation& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.  The job
// ids are written before the variable ids although their tag is higher.
const ZtFieldTable<ZtOperation>& ZtOperation::fields() {
  static const ZtFieldTable<ZtOperation> t{
      {1, "filter_list", &ZtOperation::m_filters},
      {3, "job_id_list", &ZtOperation::m_jobids},
      {2, "variable_id_list", &ZtOperation::m_variableids},
      {5, "restrictions", &ZtOperation::m_restrictions},
      {6, "limit", &ZtOperation::m_limit},
  };
  return t;
}
