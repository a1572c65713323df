#ifndef ZT_INT_HASH_H
#define ZT_INT_HASH_H

#include "utils/record/ZtDataHash.h"

// A string-to-int hash (type 176, XML "int_hash").
class ZtIntHash : public ZtDataHash<int> {
 public:
  ZtIntHash();
  ZtIntHash(const ZtIntHash& o);
  ZtIntHash& operator=(const ZtIntHash& o);
  ~ZtIntHash() override;

  ZT_RECORD(IntHash)
};

#endif
