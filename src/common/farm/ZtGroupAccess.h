#ifndef ZT_GROUP_ACCESS_H
#define ZT_GROUP_ACCESS_H

#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// Permission bits granted to a user through one group (record type 101,
// XML "group_access").  It travels only inside a group-access list.  The
// bits are those of the permission flag table; nothing here evaluates
// them.
//
// Record form, in this order (tag, kind, XML element):
//   user 5 string "user"        name 1 string "name" (the group)
//   access 2 int "access"       valid 3 int "valid" (1)
//   lastupdate 4 ZtTime "lastupdate"
// Strings start empty, access 0, the time 0.
//
// Text form: the access bits as a signed decimal number, ":", the group
// name (5:render).
class ZtGroupAccess : public ZtPack {
 public:
  ZtGroupAccess();
  // No copy constructor: a copy is an empty record given copy().
  ZtGroupAccess(const ZtGroupAccess&) = delete;
  ~ZtGroupAccess() override;
  ZtGroupAccess& operator=(const ZtGroupAccess& o);
  // All five fields.
  void copy(const ZtGroupAccess& o);

  const ZtString& user() const { return m_user; }
  void user(const ZtString& v) { m_user = v; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  int access() const { return m_access; }
  void access(int v) { m_access = v; }
  int valid() const { return m_valid; }
  void valid(int v) { m_valid = v; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& v) { m_lastupdate = v; }

  // The text form: "5:render"; "0:" for access 0 and no name.
  ZtString fullname() const;
  // Reads the text form into access and name; the other fields stay.
  // Access is the leading decimal number of the text before the first
  // colon (the whole text when there is none), read as atoi reads it but
  // saturating at the int range, 0 when there is none; the name is
  // everything after that colon, further colons included, empty when
  // there is none.
  void fullname(const ZtString& text);

  ZT_RECORD(GroupAccess)
  ZT_PACK_FIELDS(ZtGroupAccess, ZtPack)

 private:
  ZtString m_name;
  ZtString m_user;
  int m_access = 0;
  int m_valid = 1;
  ZtTime m_lastupdate;
};

// Rights held through groups, in order (record type 102, XML "group_access_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
ZT_RECORD_LIST(GroupAccessList, ZtGroupAccess)

#endif
