#ifndef ZT_VARIABLE_HASH_H
#define ZT_VARIABLE_HASH_H

#include "common/job/ZtVariable.h"
#include "utils/record/ZtHash.h"

// A hash of owned variables (type 122, XML "variable_hash"), each under
// the key its filler chose; decoding keeps the keys that arrive.
class ZtVariableHash : public ZtHash<ZtVariable> {
 public:
  ZtVariableHash();
  ZtVariableHash(const ZtVariableHash& o);
  ZtVariableHash& operator=(const ZtVariableHash& o);
  ~ZtVariableHash() override;

  ZT_RECORD(VariableHash)
};

#endif
