#ifndef ZT_POST_LIST_H
#define ZT_POST_LIST_H

#include "common/messaging/ZtPost.h"
#include "utils/record/ZtList.h"

// The posts that a waiting process registers (record type 134, XML
// "post_list"): the count under tag 1, one nested post per element under
// tag 10 in list order; XML: one "item" element each.  Clearing or
// destroying the list deletes its posts.
class ZtPostList : public ZtList<ZtPost> {
 public:
  ZtPostList();
  ZtPostList(const ZtPostList& o);
  ZtPostList& operator=(const ZtPostList& o);
  ~ZtPostList() override;

  ZT_RECORD(PostList)
};

#endif
