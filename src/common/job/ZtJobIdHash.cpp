/*
 * Gives the job identifier hash its record type, 174, and its XML name, "job_id_hash". Copying and
 * destruction are those of ZtHash<ZtJobId>.
 */
#include "common/job/ZtJobIdHash.h"

ZtJobIdHash::ZtJobIdHash() = default;

ZtJobIdHash::ZtJobIdHash(const ZtJobIdHash& o) : ZtHash<ZtJobId>(o) {}

ZtJobIdHash& ZtJobIdHash::operator=(const ZtJobIdHash& o) {
  ZtHash<ZtJobId>::operator=(o);
  return *this;
}

ZtJobIdHash::~ZtJobIdHash() = default;

int ZtJobIdHash::type() const { return 174; }

const char* ZtJobIdHash::typeXML() const { return "job_id_hash"; }
