#include "common/job/ZtJobIdHash.h"

ZtJobIdHash::ZtJobIdHash() = default;

ZtJobIdHash::ZtJobIdHash(const ZtJobIdHash& o) : ZtHash<ZtJobId>(o) {}

ZtJobIdHash& ZtJobIdHash::operator=(const ZtJobIdHash& o) {
  ZtHash<ZtJobId>::operator=(o);
  return *this;
}

ZtJobIdHash::~ZtJobIdHash() = default;
