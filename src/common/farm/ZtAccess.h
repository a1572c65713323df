#ifndef ZT_ACCESS_H
#define ZT_ACCESS_H

#include "common/farm/ZtGroupAccess.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

// One user's access record as the supervisor keeps it (record type 95, XML
// "access"): the user's groups, two sudo filters, the permission bits (those
// of the permission flag table), a validity flag, the time of the last
// update and the rights held through groups.  Nothing here evaluates the
// bits, the filters or the flags.
//
// Record form, in this order (tag, kind, XML element):
//   groups 5 string "groups"
//   sudojobfilter 8 string "sudo_job_filter"
//   sudouserfilter 6 string "sudo_user_filter"
//   name 1 string "name" (the user)
//   access 2 int "access"
//   groupaccess 7 ZtGroupAccessList "group_access"
//   lastupdate 9 ZtTime "lastupdate"
//   valid 8 int "valid"
// Tag 8 carries two fields told apart by kind: a string item is the job
// filter, an int item the valid flag.  Strings start empty, access and
// valid 0, the time 0, the list empty.
//
// The password exists only in the process: neither form writes or reads
// it and copy leaves it alone.  It is held in a secure string whatever the
// setter is given.
class ZtAccess : public ZtPack {
 public:
  ZtAccess();
  // No copy constructor: a copy is an empty record given copy().
  ZtAccess(const ZtAccess&) = delete;
  ~ZtAccess() override;
  ZtAccess& operator=(const ZtAccess& o);
  // Every field but the password; the group-access list is replaced by
  // copies of o's entries.
  void copy(const ZtAccess& o);

  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  const ZtString& password() const { return m_password; }
  void password(const ZtString& v) { m_password.copy(v.value(), v.length()); }
  const ZtString& groups() const { return m_groups; }
  void groups(const ZtString& v) { m_groups = v; }
  const ZtString& sudojobfilter() const { return m_sudojobfilter; }
  void sudojobfilter(const ZtString& v) { m_sudojobfilter = v; }
  const ZtString& sudouserfilter() const { return m_sudouserfilter; }
  void sudouserfilter(const ZtString& v) { m_sudouserfilter = v; }
  int access() const { return m_access; }
  void access(int v) { m_access = v; }
  int valid() const { return m_valid; }
  void valid(int v) { m_valid = v; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& v) { m_lastupdate = v; }
  ZtGroupAccessList& groupaccess() { return m_groupaccess; }
  const ZtGroupAccessList& groupaccess() const { return m_groupaccess; }

  ZT_RECORD(Access)
  ZT_PACK_FIELDS(ZtAccess, ZtPack)

 private:
  ZtString m_name;
  ZtString m_password;
  ZtString m_groups;
  ZtString m_sudojobfilter;
  ZtString m_sudouserfilter;
  int m_access = 0;
  int m_valid = 0;
  ZtTime m_lastupdate;
  ZtGroupAccessList m_groupaccess;
};

// Users' access records in order (record type 96, XML "access_list").
// The count under tag 1, one nested record per element under tag 10 in list
// order; XML: one "item" element each.  Clearing or destroying the list
// deletes its elements.
ZT_RECORD_LIST(AccessList, ZtAccess)

#endif
