#ifndef ZT_HOST_H
#define ZT_HOST_H

#include "common/job/ZtState.h"
#include "common/job/ZtSubjobList.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtList.h"

class ZtJob;
class ZtStringList;
class ZtSubjob;

// One worker host of the farm (record type 9, XML "host"): its name,
// address, cluster, state, resource string, worker flags, property text,
// the instances it runs and a few texts that its owner fills and reads
// (stats, restrictions, groups, locks, reason, description, job types).
//
// Record form, in this order (tag, kind, XML element):
//   name 2 string "name"              address 3 ZtAddress "address"
//   cluster 5 string "cluster"        state 6 ZtState "state"
//   resources 7 string "resources"    flags 12 int "flags"
//   properties 13 string "properties" stats 14 string "stats"
//   restrictions 15 string "restrictions"  groups 16 string "groups"
//   subjobs 17 ZtSubjobList "subjobs" locks 18 string "locks"
//   reason 19 string "reason"         description 20 string "description"
//   macaddress 21 ZtMacAddress "mac_address"
//   jobtypes 22 string "job_types"    lastupdate 23 ZtTime "last_update"
// Tags 1, 4 and 8 to 11 are not used.  Everything starts empty, 0 or blank.
//
// recontact and requeue are kept for the record's owner: copied, never
// written.  version, majorver and minorver are derived from the property
// "host.zeft_version" (see _setVerFromProps) whenever the properties are
// replaced: by the setter, by copy and after a decode in either form.
// They are never written either.  pointver and patchver have no source.
class ZtHost : public ZtPack {
 public:
  ZtHost();
  // Initial values, then copy(o).
  ZtHost(const ZtHost& o);
  ZtHost& operator=(const ZtHost& o);
  ~ZtHost() override;
  // Every written field plus recontact and requeue; the instances are
  // replaced by copies of o's.  Then the version is derived from the new
  // properties.  pointver and patchver stay.
  void copy(const ZtHost& o);
  // Leaves the record as it is; nothing resets a host in place.
  void clear() {}

  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  const ZtString& cluster() const { return m_cluster; }
  void cluster(const ZtString& v) { m_cluster = v; }
  const ZtString& description() const { return m_description; }
  void description(const ZtString& v) { m_description = v; }
  const ZtState& state() const { return m_state; }
  void state(const ZtState& v) { m_state = v; }
  const ZtString& resources() const { return m_resources; }
  void resources(const ZtString& v) { m_resources = v; }
  const ZtString& restrictions() const { return m_restrictions; }
  void restrictions(const ZtString& v) { m_restrictions = v; }
  const ZtString& stats() const { return m_stats; }
  void stats(const ZtString& v) { m_stats = v; }
  const ZtString& reason() const { return m_reason; }
  void reason(const ZtString& v) { m_reason = v; }
  const ZtString& properties() const { return m_properties; }
  // Stores the text, then derives the version from it.
  void properties(const ZtString& v);
  const ZtString& groups() const { return m_groups; }
  void groups(const ZtString& v) { m_groups = v; }
  const ZtString& locks() const { return m_locks; }
  void locks(const ZtString& v) { m_locks = v; }
  const ZtAddress& address() const { return m_address; }
  void address(const ZtAddress& v) { m_address = v; }
  const ZtMacAddress& macaddress() const { return m_macaddress; }
  void macaddress(const ZtMacAddress& v) { m_macaddress = v; }
  int recontact() const { return m_recontact; }
  void recontact(int v) { m_recontact = v; }
  int requeue() const { return m_requeue; }
  void requeue(int v) { m_requeue = v; }
  int flags() const { return m_flags; }
  void flags(int v) { m_flags = v; }
  ZtSubjobList& subjobs() { return m_subjobs; }
  const ZtSubjobList& subjobs() const { return m_subjobs; }
  const ZtString& jobtypes() const { return m_jobtypes; }
  void jobtypes(const ZtString& v) { m_jobtypes = v; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& v) { m_lastupdate = v; }

  ZtString version() const { return m_version; }
  int majorver() const { return m_majorver; }
  int minorver() const { return m_minorver; }
  int pointver() const { return m_pointver; }
  ZtString patchver() const { return m_patchver; }

  // The flags as worker flag names (zt_worker_flag_string; "0" for none).
  ZtString flagsstring() const;
  // Sets the flags from worker flag names or a decimal number
  // (zt_worker_flag_int).
  void flagsstring(const ZtString& text);

  // Charges the job's reservation string to the resource string: every
  // reservation that names a resource of the host, of any class, by the
  // rules of ZtResourceHash::accept.  The resource string is written anew
  // in the resource hash's order, one item per resource.
  void accept(const ZtJob& job);
  // Gives back what one instance of the job held: the job's host
  // reservations only (ZtReservation::ishost), a greedy "host.processors"
  // one counted as the instance's slots (ZtSubjob::slots).  The resource
  // string is written anew as in accept.
  void release(const ZtJob& job, const ZtSubjob& subjob);

  // Derives version, majorver and minorver from the property
  // "host.zeft_version"; without that property all three stay as they
  // are.  version is the property's value, majorver and minorver its first
  // two dotted parts read as integers (0 for a missing part).
  void _setVerFromProps();
  // Appends the dotted parts of a version text: the text before its first
  // '-', split at every '.'.  Nothing for an empty text or one that begins
  // with '-'.
  static void _parseVersionString(const ZtString& text, ZtStringList& parts);

  // Re-derives the version after a decode in either form.
  void _decoded() override;

  ZT_RECORD(Host)
  ZT_PACK_FIELDS(ZtHost, ZtPack)

 private:
  ZtString m_name;
  ZtString m_cluster;
  ZtString m_description;
  ZtState m_state;
  ZtString m_resources;
  ZtString m_restrictions;
  ZtString m_stats;
  ZtString m_reason;
  ZtString m_properties;
  ZtString m_groups;
  ZtString m_locks;
  ZtAddress m_address;
  ZtMacAddress m_macaddress;
  int m_recontact = 0;
  int m_requeue = 0;
  int m_flags = 0;
  ZtSubjobList m_subjobs;
  ZtString m_jobtypes;
  ZtTime m_lastupdate;
  ZtString m_version;
  int m_majorver = 0;
  int m_minorver = 0;
  int m_pointver = 0;
  ZtString m_patchver;
};

// An ordered list of owned hosts (record type 12, XML "host_list"): what
// the host queries receive.  Binary form: the count under tag 1, then each
// host as a nested record (type 9) under tag 10; XML: one "item" element
// per host.  copy() makes each host by ZtHost::copy, so every copy derives
// its version afresh.
ZT_RECORD_LIST(HostList, ZtHost)

#endif
