/*
 * Builds, copies and flattens job records. Serialisation runs through the static field table in
 * fields(), which the ZT_PACK_FIELDS codec walks row by row. copy uses that table for the plain
 * fields and copyLists for the six owned lists, so a row's flags decide which path a field takes.
 * base reuses the same table but copies only the definition rows. The const helpers
 * multiprocessor, sid, stub and package() read fields without changing them, and _maskedCopy hands
 * the dump path a copy with the password hidden.
 */
#include "common/job/ZtJob.h"

#include <memory>

#include "common/job/ZtReservation.h"
#include "common/job/ZtReservationHash.h"
#include "common/settings/zt_flags.h"
#include "utils/config/ZtPackage.h"

ZtJob::ZtJob()
    : ZtPack(),
      m_id(1),
      m_pid(-1),
      m_priority(-1),
      m_localorder(0),
      m_globalorder(0),
      m_pgrp(-1),
      m_cpus(1),
      m_max_cpus(-1),
      m_todo(0),
      m_flags(0),
      m_serverid(-1),
      m_timeout(-1),
      m_retrysubjob(-1),
      m_retrywork(-1),
      m_immediatecpus(0),
      m_agenda_timeout(-1),
      m_auto_migrate_count(0),
      m_retrywork_delay(0),
      m_p_agenda_priority(-1),
      m_p_agenda_cpus(-1),
      m_count(0),
      m_watch(0),
      m_subjobswaiting(0) {
  // The password is a secret: the record's buffers are wiped and its dumps
  // masked.
  secure(true);
  m_password.secure(1);
}

// Delegating to ZtJob() marks the record and the password string secure before copy writes the
// password into it. Copy leaves count and watch, so they keep the fresh job's 0.
ZtJob::ZtJob(const ZtJob& other) : ZtJob() { copy(other); }

ZtJob& ZtJob::operator=(const ZtJob& other) {
  // No self-test is needed here: copy returns at once when other is this job.
  copy(other);
  return *this;
}

ZtJob::~ZtJob() = default;

// Tags, kinds and XML names are written to the wire and to files: never
// renumber or rename them.  The rows are in encode order, which is not the
// tag order; tags 25, 45 and 46 are not used.  Lists are copied by
// copyLists (elements only), never through the table.
const ZtFieldTable<ZtJob>& ZtJob::fields() {
  // Built once on first use and shared by every job. Rows flagged ZT_FIELD_NOCOPY are skipped by
  // the table's copy, and rows flagged ZT_FIELD_NODEF by copyDefinition.
  static const ZtFieldTable<ZtJob> t{
      {1, "id", &ZtJob::m_id},
      {2, "pid", &ZtJob::m_pid},
      {4, "priority", &ZtJob::m_priority},
      {31, "local_order", &ZtJob::m_localorder},
      {32, "global_order", &ZtJob::m_globalorder},
      {3, "pgrp", &ZtJob::m_pgrp},
      {5, "user", &ZtJob::m_user},
      {38, "domain", &ZtJob::m_domain},
      {35, "password", &ZtJob::m_password},
      {6, "status", &ZtJob::m_status},
      {7, "subjobs", &ZtJob::m_subjobs, ZT_FIELD_NOCOPY},
      {8, "name", &ZtJob::m_name},
      {12, "cpus", &ZtJob::m_cpus},
      {85, "max_cpus", &ZtJob::m_max_cpus},
      {20, "todo", &ZtJob::m_todo},
      {9, "cluster", &ZtJob::m_cluster},
      {10, "children", &ZtJob::m_children, ZT_FIELD_NOCOPY},
      {11, "agenda", &ZtJob::m_agenda, ZT_FIELD_NOCOPY},
      {13, "callbacks", &ZtJob::m_callbacks, ZT_FIELD_NOCOPY},
      {14, "requirements", &ZtJob::m_requirements},
      {30, "reservations", &ZtJob::m_reservations},
      {34, "restrictions", &ZtJob::m_restrictions},
      {36, "groups", &ZtJob::m_groups},
      {37, "hosts", &ZtJob::m_hosts},
      {41, "host_order", &ZtJob::m_hostorder},
      {15, "data", &ZtJob::m_data},
      {33, "queue", &ZtJob::m_queue},
      {16, "prototype", &ZtJob::m_prototype},
      {17, "path", &ZtJob::m_path},
      {18, "reason", &ZtJob::m_reason, ZT_FIELD_NODEF},
      {19, "logpath", &ZtJob::m_logpath},
      {21, "cpus_tally", &ZtJob::m_cpustally},
      {22, "todo_tally", &ZtJob::m_todotally},
      {23, "time_submit", &ZtJob::m_timesubmit},
      {39, "time_start", &ZtJob::m_timestart},
      {24, "time_complete", &ZtJob::m_timecomplete},
      {26, "flags", &ZtJob::m_flags},
      {27, "label", &ZtJob::m_label},
      {28, "account", &ZtJob::m_account},
      {29, "env", &ZtJob::m_env},
      {40, "kind", &ZtJob::m_kind},
      {42, "server_id", &ZtJob::m_serverid},
      {43, "last_update", &ZtJob::m_lastupdate},
      {44, "timeout", &ZtJob::m_timeout},
      {47, "variables", &ZtJob::m_variables, ZT_FIELD_NOCOPY},
      {48, "agenda_status", &ZtJob::m_agendastatus, ZT_FIELD_NODEF},
      {49, "subjob_status", &ZtJob::m_subjobstatus, ZT_FIELD_NODEF},
      {50, "path_map", &ZtJob::m_pathmap},
      {51, "retry_subjob", &ZtJob::m_retrysubjob},
      {52, "retry_work", &ZtJob::m_retrywork},
      {53, "omit_hosts", &ZtJob::m_omithosts},
      {60, "omit_groups", &ZtJob::m_omitgroups},
      {54, "dependency", &ZtJob::m_dependency},
      {55, "deadline", &ZtJob::m_deadline},
      {56, "mail_address", &ZtJob::m_mailaddress},
      {57, "notes", &ZtJob::m_notes},
      {58, "prototype_path", &ZtJob::m_prototypepath, ZT_FIELD_NODEF},
      {59, "source_host", &ZtJob::m_sourcehost, ZT_FIELD_NODEF},
      {61, "immediate_cpus", &ZtJob::m_immediatecpus},
      {62, "mask_status", &ZtJob::m_maskstatus, ZT_FIELD_NODEF},
      {63, "eta", &ZtJob::m_eta},
      {64, "range", &ZtJob::m_range},
      {65, "agenda_timeout", &ZtJob::m_agenda_timeout},
      {66, "auto_migrate_count", &ZtJob::m_auto_migrate_count},
      {67, "retrywork_delay", &ZtJob::m_retrywork_delay},
      {68, "p_agenda", &ZtJob::m_p_agenda, ZT_FIELD_NOCOPY},
      {69, "p_agenda_priority", &ZtJob::m_p_agenda_priority, ZT_FIELD_NODEF},
      {70, "p_agenda_cpus", &ZtJob::m_p_agenda_cpus, ZT_FIELD_NODEF},
      {71, "prod_show", &ZtJob::m_prod_show},
      {72, "prod_shot", &ZtJob::m_prod_shot},
      {73, "prod_seq", &ZtJob::m_prod_seq},
      {74, "prod_client", &ZtJob::m_prod_client},
      {75, "prod_dept", &ZtJob::m_prod_dept},
      {76, "prod_custom1", &ZtJob::m_prod_custom1},
      {77, "prod_custom2", &ZtJob::m_prod_custom2},
      {78, "prod_custom3", &ZtJob::m_prod_custom3},
      {79, "prod_custom4", &ZtJob::m_prod_custom4},
      {80, "prod_custom5", &ZtJob::m_prod_custom5},
      {81, "preflights", &ZtJob::m_preflights},
      {82, "postflights", &ZtJob::m_postflights},
      {83, "agenda_preflights", &ZtJob::m_agenda_preflights},
      {84, "agenda_postflights", &ZtJob::m_agenda_postflights},
  };
  return t;
}

bool ZtJob::holds(const ZtJob& other) const {
  // Depth-first over the children, comparing addresses. An equal job held elsewhere does not
  // count, and null slots are skipped. Example: A holds B and B holds C, so A.holds(C) is true
  // through B.holds(C).
  for (int i = 0; i < m_children.length(); ++i) {
    const ZtJob* child = m_children.get(i);
    if (!child) continue;
    if (child == &other || child->holds(other)) return true;
  }
  return false;
}

void ZtJob::copyLists(const ZtJob& other) {
  // The qualified calls reach ZtBaseList's copy, so only the elements are taken.
  m_subjobs.ZtBaseList<ZtSubjob>::copy(other.m_subjobs);
  m_children.ZtBaseList<ZtJob>::copy(other.m_children);
  m_agenda.ZtBaseList<ZtWork>::copy(other.m_agenda);
  m_callbacks.ZtBaseList<ZtCallback>::copy(other.m_callbacks);
  m_variables.ZtBaseList<ZtVariable>::copy(other.m_variables);
  m_p_agenda.ZtBaseList<ZtWork>::copy(other.m_p_agenda);
}

void ZtJob::copy(const ZtJob& other) {
  if (&other == this) return;
  // Example: this holds child B, and other is B's child C. Refilling m_children would delete C
  // while it is being read. The copy constructor builds source on a fresh job, which holds
  // nothing, so this branch is not taken again.
  if (holds(other)) {
    // Emptying the lists would delete the source: copy a copy of it.
    ZtJob source(other);
    copy(source);
    return;
  }
  // The plain fields come first, then the lists.
  fields().copy(*this, other);
  copyLists(other);
  // Local and absent from the table, so it is copied by hand; count and watch are deliberately not
  // copied.
  m_subjobswaiting = other.m_subjobswaiting;
}

void ZtJob::base(const ZtJob& other) {
  if (&other == this) return;
  fields().copyDefinition(*this, other);
}

ZtString ZtJob::flagsstring() const { return zt_job_flag_string(m_flags); }

void ZtJob::flagsstring(const ZtString& text) { m_flags = zt_job_flag_int(text); }

bool ZtJob::multiprocessor() const {
  // The hash is rebuilt from the reservations text on every call. A missing "host.processors"
  // entry, or a count of 1, gives false.
  ZtReservationHash reservations;
  reservations.revert(m_reservations);
  const ZtReservation* processors = reservations.get(ZtString("host.processors"));
  return processors && processors->count() > 1;
}

int ZtJob::sid(int n) const {
  // Rules out n = 0, which would divide by zero. With C++ remainder rules, id 7 and n 3 give 1,
  // while id -7 and n 3 give -1.
  if (n < 1) return -1;
  return m_id % n;
}

ZtPackage* ZtJob::package() const {
  // Owned by the caller, who must delete it. Its content comes only from data, so an empty data
  // expands an empty text.
  ZtPackage* p = new ZtPackage;
  p->expand(m_data);
  return p;
}

void ZtJob::package(const ZtPackage& p) { m_data = p.compact(); }

ZtString ZtJob::stub() const {
  ZtString s;
  s += m_cluster;
  // The order of these appends fixes the signature. Reordering them changes every stub already
  // produced.
  s += m_priority;
  s += m_reservations;
  s += m_restrictions;
  s += m_requirements;
  s += m_groups;
  s += m_hosts;
  s += m_flags;
  s += m_localorder;
  s += m_globalorder;
  s += m_watch;
  s += m_omithosts;
  s += m_omitgroups;
  // The deadline contributes its value(), not the time object.
  s += m_deadline.value();
  return s;
}

ZtPack* ZtJob::_maskedCopy() const {
  ZtJob* masked = new ZtJob(*this);
  // An empty password stays empty. Any other password becomes exactly the four characters "****",
  // whatever its length.
  if (masked->m_password.length() > 0) masked->m_password.copy("****", 4);
  return masked;
}
