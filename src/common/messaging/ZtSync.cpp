/*
 * Construction, copying and the field table of the sync record; copy construction first runs the
 * default constructor, so server id and highest job id start at -1, then copy() copies from other
 * the members that the static table lists.
 */
#include "common/messaging/ZtSync.h"

ZtSync::ZtSync() : m_serverid(-1), m_maxjobid(-1), m_content(0), m_mode(0) {}

ZtSync::ZtSync(const ZtSync& other) : ZtSync() { copy(other); }

ZtSync& ZtSync::operator=(const ZtSync& other) {
  copy(other);
  return *this;
}

ZtSync::~ZtSync() = default;

void ZtSync::copy(const ZtSync& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.  Tags 3 to
// 9, 13 and 19 are not used.
const ZtFieldTable<ZtSync>& ZtSync::fields() {
  // A function-local static, built once on the first call and reused by every later copy.
  static const ZtFieldTable<ZtSync> t{
      {1, "jobs", &ZtSync::m_jobs},
      {2, "hosts", &ZtSync::m_hosts},
      {10, "last_update", &ZtSync::m_lastupdate},
      {11, "jobids", &ZtSync::m_jobids},
      {12, "server_id", &ZtSync::m_serverid},
      {14, "max_jobid", &ZtSync::m_maxjobid},
      {15, "content", &ZtSync::m_content},
      {16, "hostconfigs", &ZtSync::m_hostconfigs},
      {17, "access", &ZtSync::m_access},
      {18, "group_access", &ZtSync::m_groupaccess},
      {20, "passwords", &ZtSync::m_passwords},
      {21, "mode", &ZtSync::m_mode},
  };
  return t;
}
