#ifndef ZT_PASSWORD_LIST_H
#define ZT_PASSWORD_LIST_H

#include "common/farm/ZtPassword.h"
#include "utils/record/ZtList.h"

// Stored password entries in order (record type 183, XML "password_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
class ZtPasswordList : public ZtList<ZtPassword> {
 public:
  ZtPasswordList();
  ZtPasswordList(const ZtPasswordList& o);
  ZtPasswordList& operator=(const ZtPasswordList& o);
  ~ZtPasswordList() override;

  ZT_RECORD(PasswordList)
};

#endif
