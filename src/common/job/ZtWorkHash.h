#ifndef ZT_WORK_HASH_H
#define ZT_WORK_HASH_H

#include "common/job/ZtWork.h"
#include "utils/record/ZtHash.h"

// Work items under keys chosen by the owner (record type 70, XML
// "work_hash"): the count under tag 1, then per entry in slot order the key
// under tag 10 and the element under tag 30; XML: "key" and "element" pairs.
// Clearing or destroying the hash deletes keys and elements.
class ZtWorkHash : public ZtHash<ZtWork> {
 public:
  ZtWorkHash();
  ZtWorkHash(const ZtWorkHash& o);
  ZtWorkHash& operator=(const ZtWorkHash& o);
  ~ZtWorkHash() override;

  int type() const override;             // 70
  const char* typeXML() const override;  // "work_hash"
};

#endif
