#include "common/messaging/ZtAdminResult.h"

ZtAdminResult::ZtAdminResult() = default;

ZtAdminResult::~ZtAdminResult() = default;

// Tags and kinds are written to the wire: never renumber them.  The result
// part offers a tag-5 item to its host names first, which take only a host
// name list; a string list is left to the user names.
const ZtFieldTable<ZtAdminResult>& ZtAdminResult::fields() {
  static const ZtFieldTable<ZtAdminResult> t{
      {5, "user_list", &ZtAdminResult::m_userlist},
  };
  return t;
}
