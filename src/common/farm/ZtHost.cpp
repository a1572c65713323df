#include "common/farm/ZtHost.h"

#include "common/job/ZtJob.h"
#include "common/job/ZtReservation.h"
#include "common/job/ZtReservationList.h"
#include "common/job/ZtResourceHash.h"
#include "common/job/ZtSubjob.h"
#include "common/settings/zt_flags.h"
#include "common/values/ZtProperty.h"
#include "common/values/ZtPropertyHash.h"
#include "utils/record/ZtStringList.h"
#include "utils/expression/ZtExpression.h"

// Tags and kinds are written to the wire, in this order: never change
// either.  recontact and requeue travel in neither form but are copied;
// the derived version fields are in no row at all.
const ZtFieldTable<ZtHost>& ZtHost::fields() {
  static const ZtFieldTable<ZtHost> t{
      {2, "name", &ZtHost::m_name},
      {3, "address", &ZtHost::m_address},
      {5, "cluster", &ZtHost::m_cluster},
      {6, "state", &ZtHost::m_state},
      {7, "resources", &ZtHost::m_resources},
      {12, "flags", &ZtHost::m_flags},
      {13, "properties", &ZtHost::m_properties},
      {14, "stats", &ZtHost::m_stats},
      {15, "restrictions", &ZtHost::m_restrictions},
      {16, "groups", &ZtHost::m_groups},
      {17, "subjobs", &ZtHost::m_subjobs},
      {18, "locks", &ZtHost::m_locks},
      {19, "reason", &ZtHost::m_reason},
      {20, "description", &ZtHost::m_description},
      {21, "mac_address", &ZtHost::m_macaddress},
      {22, "job_types", &ZtHost::m_jobtypes},
      {23, "last_update", &ZtHost::m_lastupdate},
      {-1, nullptr, &ZtHost::m_recontact},
      {-1, nullptr, &ZtHost::m_requeue},
  };
  return t;
}

ZtHost::ZtHost() = default;

ZtHost::ZtHost(const ZtHost& o) : ZtPack(o) { copy(o); }

ZtHost& ZtHost::operator=(const ZtHost& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

ZtHost::~ZtHost() = default;

void ZtHost::copy(const ZtHost& o) {
  // The subjob list's assignment replaces its instances by copies.
  fields().copy(*this, o);
  _setVerFromProps();
}

void ZtHost::properties(const ZtString& v) {
  m_properties = v;
  _setVerFromProps();
}

void ZtHost::_decoded() { _setVerFromProps(); }

ZtString ZtHost::flagsstring() const { return zt_worker_flag_string(m_flags); }

void ZtHost::flagsstring(const ZtString& text) { m_flags = zt_worker_flag_int(text); }

void ZtHost::_setVerFromProps() {
  ZtPropertyHash props;
  props.revert(m_properties);
  const ZtProperty* p = props.get("host.zeft_version");
  if (!p) return;
  m_version = p->value();
  ZtStringList parts;
  _parseVersionString(m_version, parts);
  m_majorver = parts.length() > 0 ? parts.get(0)->integervalue() : 0;
  m_minorver = parts.length() > 1 ? parts.get(1)->integervalue() : 0;
}

void ZtHost::_parseVersionString(const ZtString& text, ZtStringList& parts) {
  ZtStringList pieces;
  ZtExpression::splitchar(text, '-', pieces);
  if (pieces.length() == 0) return;
  ZtExpression::splitchar(*pieces.get(0), '.', parts);
}

void ZtHost::accept(const ZtJob& job) {
  ZtResourceHash held;
  held.revert(m_resources);
  held.accept(job.reservations());
  m_resources = held.convert();
}

void ZtHost::release(const ZtJob& job, const ZtSubjob& subjob) {
  ZtResourceHash held;
  held.revert(m_resources);
  ZtReservationList given;
  given.revert(job.reservations());
  // Only host reservations come back; a greedy processor reservation took
  // all the processors it found, so it gives back what the instance holds.
  for (int i = given.length() - 1; i >= 0; --i) {
    ZtReservation* r = given.get(i);
    if (!r) continue;
    if (!r->ishost()) {
      delete given.remove(i);
      continue;
    }
    if (r->greediness() != 0 && r->resname() == "host.processors") r->count(subjob.slots());
  }
  held.release(given.convert());
  m_resources = held.convert();
}
