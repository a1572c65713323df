#include "common/messaging/ZtReport.h"

ZtReport::ZtReport() = default;

ZtReport::ZtReport(const ZtReport& other) : ZtReport() { copy(other); }

ZtReport& ZtReport::operator=(const ZtReport& other) {
  copy(other);
  return *this;
}

ZtReport::~ZtReport() = default;

void ZtReport::copy(const ZtReport& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.  The job
// instance is written before the statistics although its tag is higher.
const ZtFieldTable<ZtReport>& ZtReport::fields() {
  static const ZtFieldTable<ZtReport> t{
      {2, "subjob", &ZtReport::m_subjob},
      {1, "job_stats", &ZtReport::m_jobstats},
      {3, "out_log", &ZtReport::m_outlog},
      {4, "err_log", &ZtReport::m_errlog},
  };
  return t;
}
