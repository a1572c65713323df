/*
 * Defaulted members of the job list, compiled here with ZtJob.h included.
 */
#include "common/job/ZtJobList.h"

#include "common/job/ZtJob.h"

ZtJobList::ZtJobList() = default;
ZtJobList::ZtJobList(const ZtJobList& o) = default;
ZtJobList& ZtJobList::operator=(const ZtJobList& o) = default;
ZtJobList::~ZtJobList() = default;
