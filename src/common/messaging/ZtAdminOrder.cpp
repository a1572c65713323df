#include "common/messaging/ZtAdminOrder.h"

ZtAdminOrder::ZtAdminOrder() : m_value(0) {}

ZtAdminOrder::~ZtAdminOrder() = default;

ZtStringList& ZtAdminOrder::workers(const ZtStringList& list) {
  m_workers = list;
  return m_workers;
}

// Tags and kinds are written to the wire: never renumber them.  Tags 2 and
// 3 are the order's too, with other kinds (see the header).
const ZtFieldTable<ZtAdminOrder>& ZtAdminOrder::fields() {
  static const ZtFieldTable<ZtAdminOrder> t{
      {2, "value", &ZtAdminOrder::m_value},
      {3, "user_name", &ZtAdminOrder::m_username},
      {4, "user_domain", &ZtAdminOrder::m_userdomain},
      {5, "user_list", &ZtAdminOrder::m_userlist},
      {6, "method", &ZtAdminOrder::m_method},
      {7, "group", &ZtAdminOrder::m_group},
      {8, "config", &ZtAdminOrder::m_config},
      {9, "password", &ZtAdminOrder::m_password},
      {10, "workers", &ZtAdminOrder::m_workers},
  };
  return t;
}
