#ifndef ZT_JOB_ID_HASH_H
#define ZT_JOB_ID_HASH_H

#include "common/job/ZtJobId.h"
#include "utils/record/ZtHash.h"

// Job identifiers under keys chosen by the holder (record type 174, XML
// "job_id_hash"): the count under tag 1, then per entry in slot order the key
// under tag 10 and the element under tag 30; XML: "key" and "element" pairs.
// Clearing or destroying the hash deletes keys and elements.
class ZtJobIdHash : public ZtHash<ZtJobId> {
 public:
  ZtJobIdHash();
  ZtJobIdHash(const ZtJobIdHash& o);
  ZtJobIdHash& operator=(const ZtJobIdHash& o);
  ~ZtJobIdHash() override;

  int type() const override;             // 174
  const char* typeXML() const override;  // "job_id_hash"
};

#endif
