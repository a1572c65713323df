#include "common/job/ZtJobList.h"

#include "common/job/ZtJob.h"

ZtJobList::ZtJobList() = default;
ZtJobList::ZtJobList(const ZtJobList& o) = default;
ZtJobList& ZtJobList::operator=(const ZtJobList& o) = default;
ZtJobList::~ZtJobList() = default;

int ZtJobList::type() const { return 5; }

const char* ZtJobList::typeXML() const { return "job_list"; }
