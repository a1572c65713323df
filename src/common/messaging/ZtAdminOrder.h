#ifndef ZT_ADMIN_ORDER_H
#define ZT_ADMIN_ORDER_H

#include "common/messaging/ZtOrder.h"
#include "utils/base/ZtString.h"
#include "utils/config/ZtConfigHash.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtStringList.h"

// An administrative request (record type 189, XML "admin_order"): an order
// with a value, a user name and domain, a user list, a method, a group,
// option sets by name, a password and a worker list.
//
// Record form: the three items of ZtOrder, then value (tag 2, int; XML
// "value"), user name (3, string; "user_name"), user domain (4, string;
// "user_domain"), user list (5, string list; "user_list"), method (6,
// string; "method"), group (7, string; "group"), option sets (8, option set
// hash; "config"), password (9, string; "password"), workers (10, string
// list; "workers").  Tags 2 and 3 occur twice, told apart by their kinds:
// the order's lock is a string under tag 2 and its action an int under
// tag 3.
//
// The password travels only in the encrypted form that the library's
// password encryption gives (hexadecimal text), never in clear.
//
// The class has no copy operation of its own: copy() is the order's
// (filters only), while copy construction and assignment take the order's
// part as the order does and every member of this class as it is.
class ZtAdminOrder : public ZtOrder {
 public:
  // An order with action 0; value 0, empty texts, lists and sets.
  ZtAdminOrder();
  ZtAdminOrder(const ZtAdminOrder& other) = default;
  ZtAdminOrder& operator=(const ZtAdminOrder& other) = default;
  ~ZtAdminOrder() override;

  ZT_RECORD(AdminOrder)

  int value() const { return m_value; }
  void value(int v) { m_value = v; }
  const ZtString& username() const { return m_username; }
  void username(const ZtString& v) { m_username = v; }
  const ZtString& userdomain() const { return m_userdomain; }
  void userdomain(const ZtString& v) { m_userdomain = v; }
  ZtStringList& userlist() { return m_userlist; }
  const ZtStringList& userlist() const { return m_userlist; }
  const ZtString& method() const { return m_method; }
  void method(const ZtString& v) { m_method = v; }
  const ZtString& group() const { return m_group; }
  void group(const ZtString& v) { m_group = v; }
  ZtConfigHash& config() { return m_config; }
  const ZtConfigHash& config() const { return m_config; }
  const ZtString& password() const { return m_password; }
  void password(const ZtString& v) { m_password = v; }
  ZtStringList& workers() { return m_workers; }
  const ZtStringList& workers() const { return m_workers; }
  // Replaces the workers by copies of list's; returns the member.
  ZtStringList& workers(const ZtStringList& list);

  ZT_PACK_FIELDS(ZtAdminOrder, ZtOrder)

 private:
  int m_value;
  ZtString m_username;
  ZtString m_userdomain;
  ZtStringList m_userlist;
  ZtString m_method;
  ZtString m_group;
  ZtConfigHash m_config;
  ZtString m_password;
  ZtStringList m_workers;
};

#endif
