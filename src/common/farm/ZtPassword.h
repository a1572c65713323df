#ifndef ZT_PASSWORD_H
#define ZT_PASSWORD_H

#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// One stored password entry of a user in a domain (record type 182, XML
// "password").  It travels only inside a password list.  The record
// neither encrypts nor decrypts: the password text is carried as given.
//
// Record form, in this order (tag, kind, XML element):
//   user 1 string "user"          domain 2 string "domain"
//   password 3 string "password"  verified 4 int "verified"
//   valid 5 int "valid"           lastupdate 6 ZtTime "lastupdate"
// Strings start empty, the flags 0, the time 0.
//
// The password travels in both forms as the peers read it.  It is held in
// a secure string whatever the setter is given, the record is secure (its
// buffers, and those of records it is written into, are wiped), and dumps
// show "****" in its place.
class ZtPassword : public ZtPack {
 public:
  ZtPassword();
  // No copy constructor: a copy is an empty record given copy().
  ZtPassword(const ZtPassword&) = delete;
  ~ZtPassword() override;
  ZtPassword& operator=(const ZtPassword& o);
  // All six fields.
  void copy(const ZtPassword& o);

  const ZtString& user() const { return m_user; }
  void user(const ZtString& v) { m_user = v; }
  const ZtString& domain() const { return m_domain; }
  void domain(const ZtString& v) { m_domain = v; }
  const ZtString& password() const { return m_password; }
  void password(const ZtString& v) { m_password.copy(v.value(), v.length()); }
  int verified() const { return m_verified; }
  void verified(int v) { m_verified = v; }
  int valid() const { return m_valid; }
  void valid(int v) { m_valid = v; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& v) { m_lastupdate = v; }

  // A copy whose password reads "****": what the dumps write.
  ZtPack* _maskedCopy() const override;

  ZT_RECORD(Password)
  ZT_PACK_FIELDS(ZtPassword, ZtPack)

 private:
  ZtString m_user;
  ZtString m_domain;
  ZtString m_password;
  int m_verified = 0;
  int m_valid = 0;
  ZtTime m_lastupdate;
};

// Stored password entries in order (record type 183, XML "password_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
ZT_RECORD_LIST(PasswordList, ZtPassword)

#endif
