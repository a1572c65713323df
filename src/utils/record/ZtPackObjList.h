#ifndef ZT_PACK_OBJ_LIST_H
#define ZT_PACK_OBJ_LIST_H

#include "utils/base/ZtBaseList.h"

class ZtPackObj;

// The XML reader's stack of open parse nodes; its top is the element at
// length() - 1.  Owns the nodes still on it.
class ZtPackObjList : public ZtBaseList<ZtPackObj> {
 public:
  ZtPackObjList();
  ~ZtPackObjList() override;

  // The parser that fills the stack (an expat XML_Parser), so that a
  // callback can stop it; null when none.
  void* parser = nullptr;
  // Set while a secure record is read: the nodes pushed keep their texts
  // in secure strings.
  bool secure = false;
};

#endif
