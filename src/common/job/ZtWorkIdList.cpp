/*
 * Gives the work identifier list its record number and XML name; copying and assignment are
 * ZtList's.
 */
#include "common/job/ZtWorkIdList.h"

ZtWorkIdList::ZtWorkIdList() = default;

ZtWorkIdList::ZtWorkIdList(const ZtWorkIdList& o) : ZtList<ZtWorkId>(o) {}

ZtWorkIdList& ZtWorkIdList::operator=(const ZtWorkIdList& o) {
  ZtList<ZtWorkId>::operator=(o);
  return *this;
}

ZtWorkIdList::~ZtWorkIdList() = default;

int ZtWorkIdList::type() const { return 60; }

const char* ZtWorkIdList::typeXML() const { return "work_id_list"; }
