#ifndef ZT_PACK_OBJ_HASH_H
#define ZT_PACK_OBJ_HASH_H

#include "utils/base/ZtBaseHash.h"

class ZtPackObj;

// Child parse nodes by element name; owns the nodes and their names.
class ZtPackObjHash : public ZtBaseHash<ZtPackObj> {
 public:
  ZtPackObjHash();
  ~ZtPackObjHash() override;
};

#endif
