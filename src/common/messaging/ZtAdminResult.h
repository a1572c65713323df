#ifndef ZT_ADMIN_RESULT_H
#define ZT_ADMIN_RESULT_H

#include "common/messaging/ZtResult.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtStringList.h"

// The reply to an administrative request (record type 190, XML
// "admin_result"): a result with a list of user names.
//
// Record form: the six items of ZtResult, then the user names (tag 5,
// string list; XML "user_list").  Tag 5 thus occurs twice: first with the
// host names (nested type 64), last with the user names (nested type 55);
// each item goes to the member of its nested type.
//
// The class has no copy operation of its own: copy() and steal() are the
// result's (the user names stay where they are), while copy construction
// and assignment take the result's part as the result does and the user
// names as well.
class ZtAdminResult : public ZtResult {
 public:
  ZtAdminResult();
  ZtAdminResult(const ZtAdminResult& other) = default;
  ZtAdminResult& operator=(const ZtAdminResult& other) = default;
  ~ZtAdminResult() override;

  ZT_RECORD(AdminResult)

  ZtStringList& userlist() { return m_userlist; }
  const ZtStringList& userlist() const { return m_userlist; }

  ZT_PACK_FIELDS(ZtAdminResult, ZtResult)

 private:
  ZtStringList m_userlist;
};

#endif
