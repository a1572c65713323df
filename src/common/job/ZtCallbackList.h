#ifndef ZT_CALLBACK_LIST_H
#define ZT_CALLBACK_LIST_H

#include "common/job/ZtCallback.h"
#include "utils/record/ZtList.h"

// An ordered list of owned callbacks (type 47, XML "callback_list").
class ZtCallbackList : public ZtList<ZtCallback> {
 public:
  ZtCallbackList();
  ZtCallbackList(const ZtCallbackList& o);
  ZtCallbackList& operator=(const ZtCallbackList& o);
  ~ZtCallbackList() override;

  ZT_RECORD(CallbackList)

  // Appends one callback per section of the callback file at path, read as
  // a sectioned configuration (ZtConfigFile, section names kept as
  // written), in the order the reader lists its sections:
  //
  //   [done-job-render]            the section name is the trigger text
  //   language = python            required; an unknown name gives 5
  //   code = notify()              required
  //   max = 3                      optional upper bound (leading integer)
  //
  // A section without "language" or "code" yields nothing.  A missing or
  // unreadable file appends nothing.  The list is not emptied first.
  void load(const ZtString& path);
};

#endif
