/*
 * Gives the work hash its record number and XML name; copying and assignment pass straight to
 * ZtHash's.
 */
#include "common/job/ZtWorkHash.h"

ZtWorkHash::ZtWorkHash() = default;

ZtWorkHash::ZtWorkHash(const ZtWorkHash& o) : ZtHash<ZtWork>(o) {}

ZtWorkHash& ZtWorkHash::operator=(const ZtWorkHash& o) {
  ZtHash<ZtWork>::operator=(o);
  return *this;
}

ZtWorkHash::~ZtWorkHash() = default;

int ZtWorkHash::type() const { return 70; }

const char* ZtWorkHash::typeXML() const { return "work_hash"; }
