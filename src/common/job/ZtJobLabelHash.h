#ifndef ZT_JOB_LABEL_HASH_H
#define ZT_JOB_LABEL_HASH_H

#include "common/job/ZtJob.h"
#include "utils/record/ZtHash.h"

// Jobs under their labels (record type 116, XML "116": the number, not a
// word): the count under tag 1, then per entry in slot order the key under
// tag 10 and the job under tag 30; XML: "key" and "element" pairs.  Like
// every hash record it owns its jobs: clearing or destroying it deletes
// them.
class ZtJobLabelHash : public ZtHash<ZtJob> {
 public:
  ZtJobLabelHash();
  ZtJobLabelHash(const ZtJobLabelHash& o);
  ZtJobLabelHash& operator=(const ZtJobLabelHash& o);
  ~ZtJobLabelHash() override;

  ZT_RECORD(JobLabelHash)
};

#endif
