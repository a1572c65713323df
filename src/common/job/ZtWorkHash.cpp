#include "common/job/ZtWorkHash.h"

ZtWorkHash::ZtWorkHash() = default;

ZtWorkHash::ZtWorkHash(const ZtWorkHash& o) : ZtHash<ZtWork>(o) {}

ZtWorkHash& ZtWorkHash::operator=(const ZtWorkHash& o) {
  ZtHash<ZtWork>::operator=(o);
  return *this;
}

ZtWorkHash::~ZtWorkHash() = default;
