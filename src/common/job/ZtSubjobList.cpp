/*
 * Forwards ZtSubjobList's copying to its base list and reports its record type and XML name;
 * status and tally are never copied.
 */
#include "common/job/ZtSubjobList.h"

ZtSubjobList::ZtSubjobList() = default;

ZtSubjobList::ZtSubjobList(const ZtSubjobList& o) : ZtList<ZtSubjob>(o) {}

ZtSubjobList& ZtSubjobList::operator=(const ZtSubjobList& o) {
  ZtList<ZtSubjob>::operator=(o);
  return *this;
}

ZtSubjobList::~ZtSubjobList() = default;

int ZtSubjobList::type() const { return 6; }

const char* ZtSubjobList::typeXML() const { return "subjob_list"; }
