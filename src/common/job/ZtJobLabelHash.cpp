/*
 * Copying, assignment and destruction of the label-keyed job hash, each handed to ZtHash<ZtJob>.
 */
#include "common/job/ZtJobLabelHash.h"

ZtJobLabelHash::ZtJobLabelHash() = default;

ZtJobLabelHash::ZtJobLabelHash(const ZtJobLabelHash& o) : ZtHash<ZtJob>(o) {}

ZtJobLabelHash& ZtJobLabelHash::operator=(const ZtJobLabelHash& o) {
  ZtHash<ZtJob>::operator=(o);
  return *this;
}

ZtJobLabelHash::~ZtJobLabelHash() = default;
