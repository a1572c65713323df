#include "common/messaging/ZtAdminOrder.h"

ZtAdminOrder::ZtAdminOrder() : m_value(0) {
  secure(true);
  m_password.secure(1);
}

// The order's part as the order copies it (its filters), then every member
// of this class.
ZtAdminOrder::ZtAdminOrder(const ZtAdminOrder& other) : ZtAdminOrder() {
  ZtOrder::copy(other);
  fields().copy(*this, other);
}

ZtAdminOrder& ZtAdminOrder::operator=(const ZtAdminOrder& other) {
  ZtOrder::copy(other);
  fields().copy(*this, other);
  return *this;
}

ZtAdminOrder::~ZtAdminOrder() = default;

ZtStringList& ZtAdminOrder::workers(const ZtStringList& list) {
  m_workers = list;
  return m_workers;
}

ZtPack* ZtAdminOrder::_maskedCopy() const {
  ZtAdminOrder* masked = new ZtAdminOrder(*this);
  masked->lock(lock());
  masked->action(action());
  if (masked->m_password.length() > 0) masked->m_password.copy("****", 4);
  return masked;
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
