#ifndef ZT_SYNC_H
#define ZT_SYNC_H

#include "common/farm/ZtAccess.h"
#include "common/farm/ZtGroupAccess.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtPassword.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/values/ZtTime.h"
#include "utils/config/ZtConfigList.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// The supervisor's synchronisation record (record type 171, XML "sync"):
// jobs, job ids, hosts, host configurations, access rights, stored
// passwords and group access, with the time of the last update, a server
// id, the highest job id, a content code and a mode.  The record does not
// interpret the content code and the mode.
//
// Record form, in this order: jobs (tag 1, job list; XML "jobs"), hosts (2,
// host list; "hosts"), last update (10, time; "last_update"), job ids (11,
// job id hash; "jobids"), server id (12, int; "server_id"), highest job id
// (14, int; "max_jobid"), content (15, int; "content"), host
// configurations (16, option set list; "hostconfigs"), access rights (17,
// access list; "access"), group access (18, group access list;
// "group_access"), passwords (20, password list; "passwords"), mode (21,
// int; "mode").
//
// The stored passwords make an encoding of a sync hold secrets: its buffers
// are wiped as those of the password records are.
class ZtSync : public ZtPack {
 public:
  // Empty lists and hash, time 0, server id and highest job id -1, content
  // and mode 0.
  ZtSync();
  ZtSync(const ZtSync& other);
  ZtSync& operator=(const ZtSync& other);
  ~ZtSync() override;
  // Every member (lists and hash as deep copies).
  void copy(const ZtSync& other);

  ZT_RECORD(Sync)

  ZtJobList& jobs() { return m_jobs; }
  const ZtJobList& jobs() const { return m_jobs; }
  ZtJobIdHash& jobids() { return m_jobids; }
  const ZtJobIdHash& jobids() const { return m_jobids; }
  ZtHostList& hosts() { return m_hosts; }
  const ZtHostList& hosts() const { return m_hosts; }
  ZtConfigList& hostconfigs() { return m_hostconfigs; }
  const ZtConfigList& hostconfigs() const { return m_hostconfigs; }
  ZtAccessList& access() { return m_access; }
  const ZtAccessList& access() const { return m_access; }
  ZtPasswordList& passwords() { return m_passwords; }
  const ZtPasswordList& passwords() const { return m_passwords; }
  ZtGroupAccessList& groupaccess() { return m_groupaccess; }
  const ZtGroupAccessList& groupaccess() const { return m_groupaccess; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& v) { m_lastupdate = v; }
  int serverid() const { return m_serverid; }
  void serverid(int v) { m_serverid = v; }
  int maxjobid() const { return m_maxjobid; }
  void maxjobid(int v) { m_maxjobid = v; }
  int content() const { return m_content; }
  void content(int v) { m_content = v; }
  int mode() const { return m_mode; }
  void mode(int v) { m_mode = v; }

  ZT_PACK_FIELDS(ZtSync, ZtPack)

 private:
  ZtJobList m_jobs;
  ZtJobIdHash m_jobids;
  ZtHostList m_hosts;
  ZtConfigList m_hostconfigs;
  ZtAccessList m_access;
  ZtPasswordList m_passwords;
  ZtGroupAccessList m_groupaccess;
  ZtTime m_lastupdate;
  int m_serverid;
  int m_maxjobid;
  int m_content;
  int m_mode;
};

#endif
