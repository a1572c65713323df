/*
 * Gives the job identifier list its record type, 18, and its XML name, "job_id_list". Copying and
 * destruction are those of ZtList<ZtJobId>.
 */
#include "common/job/ZtJobIdList.h"

ZtJobIdList::ZtJobIdList() = default;

ZtJobIdList::ZtJobIdList(const ZtJobIdList& o) : ZtList<ZtJobId>(o) {}

ZtJobIdList& ZtJobIdList::operator=(const ZtJobIdList& o) {
  ZtList<ZtJobId>::operator=(o);
  return *this;
}

ZtJobIdList::~ZtJobIdList() = default;

int ZtJobIdList::type() const { return 18; }

const char* ZtJobIdList::typeXML() const { return "job_id_list"; }
