#include "common/job/ZtWorkList.h"

ZtWorkList::ZtWorkList() = default;

ZtWorkList::ZtWorkList(const ZtWorkList& o)
    : ZtList<ZtWork>(o), m_status(o.m_status), m_tally(o.m_tally) {}

ZtWorkList& ZtWorkList::operator=(const ZtWorkList& o) {
  if (this != &o) {
    ZtList<ZtWork>::operator=(o);
    m_status = o.m_status;
    m_tally = o.m_tally;
  }
  return *this;
}

ZtWorkList::~ZtWorkList() = default;

int ZtWorkList::type() const { return 15; }

const char* ZtWorkList::typeXML() const { return "work_list"; }
