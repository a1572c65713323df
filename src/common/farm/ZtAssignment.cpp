#include "common/farm/ZtAssignment.h"

// Tags and kinds are written to the wire, in this order: never change
// either.  work, variable and timestart travel but are not copied; the
// fields that never travel are in no row.
const ZtFieldTable<ZtAssignment>& ZtAssignment::fields() {
  static const ZtFieldTable<ZtAssignment> t{
      {1, "job", &ZtAssignment::m_job},
      {2, "subjob", &ZtAssignment::m_subjob},
      {3, "proc_id", &ZtAssignment::m_procid},
      {4, "thread_id", &ZtAssignment::m_threadid},
      {5, "stats", &ZtAssignment::m_jobstats},
      {6, "outpos", &ZtAssignment::m_outpos},
      {7, "errpos", &ZtAssignment::m_errpos},
      {8, "work", &ZtAssignment::m_work, ZT_FIELD_NOCOPY},
      {9, "develop", &ZtAssignment::m_develop},
      {10, "time_start", &ZtAssignment::m_timestart, ZT_FIELD_NOCOPY},
      {11, "variable", &ZtAssignment::m_variable, ZT_FIELD_NOCOPY},
      {12, "server_address", &ZtAssignment::m_serveraddress},
      {13, "outstartpos", &ZtAssignment::m_outstartpos},
      {14, "errstartpos", &ZtAssignment::m_errstartpos},
      {15, "pathmap", &ZtAssignment::m_pathmap},
      {16, "automounted", &ZtAssignment::m_automounted},
      {17, "order", &ZtAssignment::m_order},
  };
  return t;
}

ZtAssignment::ZtAssignment() = default;

ZtAssignment::ZtAssignment(const ZtAssignment& o) : ZtPack(o) { copy(o); }

ZtAssignment& ZtAssignment::operator=(const ZtAssignment& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

ZtAssignment::~ZtAssignment() = default;

void ZtAssignment::copy(const ZtAssignment& o) { fields().copy(*this, o); }
