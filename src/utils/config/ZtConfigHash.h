#ifndef ZT_CONFIG_HASH_H
#define ZT_CONFIG_HASH_H

#include "utils/config/ZtConfig.h"
#include "utils/record/ZtHash.h"

// Option sets keyed by name (type 51, XML "config_list"); owns the sets and
// their keys.  Travels in the hash form: count under tag 1, then per entry
// the key under tag 10 and the set under tag 30.  Shares type number and
// XML name with ZtConfigList, whose form differs: a received 51 standing
// alone is read as a list.  Copies are deep (ZtConfig::copy per set).
class ZtConfigHash : public ZtHash<ZtConfig> {
 public:
  ZtConfigHash();
  ZtConfigHash(const ZtConfigHash& o);
  ZtConfigHash& operator=(const ZtConfigHash& o);
  ~ZtConfigHash() override;

  ZT_RECORD(ConfigHash)
};

#endif
