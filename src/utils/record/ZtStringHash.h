#ifndef ZT_STRING_HASH_H
#define ZT_STRING_HASH_H

#include "utils/record/ZtHash.h"
#include "utils/base/ZtString.h"

// A string-to-string hash of owned keys and values (type 56, XML
// "string_hash").
class ZtStringHash : public ZtHash<ZtString> {
 public:
  ZtStringHash();
  ZtStringHash(const ZtStringHash& o);
  ZtStringHash& operator=(const ZtStringHash& o);
  ~ZtStringHash() override;

  ZT_RECORD(StringHash)
};

#endif
