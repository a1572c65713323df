#ifndef ZT_JOB_H
#define ZT_JOB_H

#include "common/job/ZtCallbackList.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtStatusTally.h"
#include "common/job/ZtSubjobList.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtWorkList.h"
#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/config/ZtPathMap.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtEnv.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/record/ZtHash.h"

class ZtPackage;

// One job of the farm (record type 1, XML "job"): what a client submits
// (name, user, job type, the agenda of work items, the texts that select
// hosts and reserve resources, flags, limits, production texts, flight-check
// commands) and what the supervisor reports back (id, statuses, times,
// tallies, instances).  A job may hold child jobs, each a full job.
//
// The record stores, copies and serialises its fields; it computes nothing
// from its instances, work items or tallies.
//
// Record form: 82 items in a fixed order that is not the tag order (tags
// 1 to 85 without 25, 45 and 46); every item is written, also when it
// holds its start value.  Decoding takes items in any order; a later item
// of a tag overwrites an earlier one, an empty text leaves the field, and
// nested lists append to what the job holds.  See fields() in ZtJob.cpp
// for tags, kinds and XML names.
//
// The password travels in both forms as the client set it, because peers
// read it there.  It is held in a secure string, the record is secure (its
// buffers, and those of records it is written into, are wiped; archives
// holding it are written with mode 0600), and dumps show "****" in its
// place.
//
// Three fields are local and never travel: count and watch (marks kept by
// whoever holds the job; copy leaves them) and subjobswaiting.
class ZtJob : public ZtPack {
 public:
  // Every field at its start value: id 1; pid, pgrp, priority, max_cpus,
  // serverid, timeout, agenda_timeout, retrysubjob, retrywork,
  // p_agenda_priority and p_agenda_cpus -1; cpus 1; other numbers 0; empty
  // texts and lists; status none; times 0; a blank source host.
  ZtJob();
  // A fresh job, then copy(other): count and watch are 0.
  ZtJob(const ZtJob& other);
  // copy(other).
  ZtJob& operator=(const ZtJob& other);
  ~ZtJob() override;

  // Every field but count and watch takes other's value; the six lists are
  // emptied and refilled with deep copies of other's elements, in order
  // (recursively through child jobs; only the elements, not a list's own
  // summary status or tally).  Copying a job from itself changes nothing;
  // copying it from one of its own child jobs (at any depth) works on a
  // copy of that child first.
  void copy(const ZtJob& other);
  // Copies the job's definition only: the numbers and texts, status, both
  // tallies, the environment, the path map and all times.  Leaves the
  // lists, the fields its table marks ZT_FIELD_NODEF (reason,
  // prototypepath, sourcehost, maskstatus, agendastatus, subjobstatus,
  // p_agenda_priority, p_agenda_cpus) and the local fields.
  void base(const ZtJob& other);

  ZT_RECORD(Job)

  // --- fields
  int id() const { return m_id; }
  void id(int v) { m_id = v; }
  int pid() const { return m_pid; }
  void pid(int v) { m_pid = v; }
  int priority() const { return m_priority; }
  void priority(int v) { m_priority = v; }
  int localorder() const { return m_localorder; }
  void localorder(int v) { m_localorder = v; }
  int globalorder() const { return m_globalorder; }
  void globalorder(int v) { m_globalorder = v; }
  int pgrp() const { return m_pgrp; }
  void pgrp(int v) { m_pgrp = v; }
  const ZtString& user() const { return m_user; }
  void user(const ZtString& v) { m_user = v; }
  void user(const char* p, int n) { m_user.copy(p, n); }
  const ZtString& domain() const { return m_domain; }
  void domain(const ZtString& v) { m_domain = v; }
  void domain(const char* p, int n) { m_domain.copy(p, n); }
  // Held in a secure string whatever the setter is given.
  const ZtString& password() const { return m_password; }
  void password(const ZtString& v) { m_password.copy(v.value(), v.length()); }
  void password(const char* p, int n) { m_password.copy(p, n); }
  const ZtStatus& status() const { return m_status; }
  void status(const ZtStatus& v) { m_status = v; }
  ZtSubjobList& subjobs() { return m_subjobs; }
  const ZtSubjobList& subjobs() const { return m_subjobs; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  void name(const char* p, int n) { m_name.copy(p, n); }
  int cpus() const { return m_cpus; }
  // 0 or less is stored as 1.
  void cpus(int v) { m_cpus = v > 0 ? v : 1; }
  int max_cpus() const { return m_max_cpus; }
  void max_cpus(int v) { m_max_cpus = v; }
  int todo() const { return m_todo; }
  void todo(int v) { m_todo = v; }
  const ZtString& cluster() const { return m_cluster; }
  void cluster(const ZtString& v) { m_cluster = v; }
  void cluster(const char* p, int n) { m_cluster.copy(p, n); }
  ZtJobList& children() { return m_children; }
  const ZtJobList& children() const { return m_children; }
  ZtWorkList& agenda() { return m_agenda; }
  const ZtWorkList& agenda() const { return m_agenda; }
  ZtCallbackList& callbacks() { return m_callbacks; }
  const ZtCallbackList& callbacks() const { return m_callbacks; }
  const ZtString& requirements() const { return m_requirements; }
  void requirements(const ZtString& v) { m_requirements = v; }
  void requirements(const char* p, int n) { m_requirements.copy(p, n); }
  const ZtString& reservations() const { return m_reservations; }
  void reservations(const ZtString& v) { m_reservations = v; }
  void reservations(const char* p, int n) { m_reservations.copy(p, n); }
  const ZtString& restrictions() const { return m_restrictions; }
  void restrictions(const ZtString& v) { m_restrictions = v; }
  void restrictions(const char* p, int n) { m_restrictions.copy(p, n); }
  const ZtString& groups() const { return m_groups; }
  void groups(const ZtString& v) { m_groups = v; }
  void groups(const char* p, int n) { m_groups.copy(p, n); }
  const ZtString& hosts() const { return m_hosts; }
  void hosts(const ZtString& v) { m_hosts = v; }
  void hosts(const char* p, int n) { m_hosts.copy(p, n); }
  const ZtString& hostorder() const { return m_hostorder; }
  void hostorder(const ZtString& v) { m_hostorder = v; }
  void hostorder(const char* p, int n) { m_hostorder.copy(p, n); }
  const ZtString& data() const { return m_data; }
  void data(const ZtString& v) { m_data = v; }
  void data(const char* p, int n) { m_data.copy(p, n); }
  const ZtString& queue() const { return m_queue; }
  void queue(const ZtString& v) { m_queue = v; }
  void queue(const char* p, int n) { m_queue.copy(p, n); }
  const ZtString& prototype() const { return m_prototype; }
  void prototype(const ZtString& v) { m_prototype = v; }
  void prototype(const char* p, int n) { m_prototype.copy(p, n); }
  const ZtString& path() const { return m_path; }
  void path(const ZtString& v) { m_path = v; }
  void path(const char* p, int n) { m_path.copy(p, n); }
  const ZtString& reason() const { return m_reason; }
  void reason(const ZtString& v) { m_reason = v; }
  void reason(const char* p, int n) { m_reason.copy(p, n); }
  const ZtString& logpath() const { return m_logpath; }
  void logpath(const ZtString& v) { m_logpath = v; }
  void logpath(const char* p, int n) { m_logpath.copy(p, n); }
  ZtStatusTally& cpustally() { return m_cpustally; }
  const ZtStatusTally& cpustally() const { return m_cpustally; }
  ZtStatusTally& todotally() { return m_todotally; }
  const ZtStatusTally& todotally() const { return m_todotally; }
  const ZtTime& timesubmit() const { return m_timesubmit; }
  void timesubmit(const ZtTime& v) { m_timesubmit = v; }
  const ZtTime& timestart() const { return m_timestart; }
  void timestart(const ZtTime& v) { m_timestart = v; }
  const ZtTime& timecomplete() const { return m_timecomplete; }
  void timecomplete(const ZtTime& v) { m_timecomplete = v; }
  int flags() const { return m_flags; }
  void flags(int v) { m_flags = v; }
  const ZtString& label() const { return m_label; }
  void label(const ZtString& v) { m_label = v; }
  void label(const char* p, int n) { m_label.copy(p, n); }
  const ZtString& account() const { return m_account; }
  void account(const ZtString& v) { m_account = v; }
  void account(const char* p, int n) { m_account.copy(p, n); }
  // The environment itself for changing; a copy from a const job.
  ZtEnv& env() { return m_env; }
  ZtEnv env() const { return m_env; }
  void env(const ZtEnv& v) { m_env = v; }
  // Adds what an environment text holds (ZtEnv::revert).
  void env(const ZtString& text) { m_env.revert(text); }
  const ZtString& kind() const { return m_kind; }
  void kind(const ZtString& v) { m_kind = v; }
  void kind(const char* p, int n) { m_kind.copy(p, n); }
  int serverid() const { return m_serverid; }
  void serverid(int v) { m_serverid = v; }
  const ZtTime& lastupdate() const { return m_lastupdate; }
  void lastupdate(const ZtTime& v) { m_lastupdate = v; }
  int timeout() const { return m_timeout; }
  void timeout(int v) { m_timeout = v; }
  ZtVariableList& variables() { return m_variables; }
  const ZtVariableList& variables() const { return m_variables; }
  const ZtStatus& agendastatus() const { return m_agendastatus; }
  void agendastatus(const ZtStatus& v) { m_agendastatus = v; }
  const ZtStatus& subjobstatus() const { return m_subjobstatus; }
  void subjobstatus(const ZtStatus& v) { m_subjobstatus = v; }
  ZtPathMap& pathmap() { return m_pathmap; }
  const ZtPathMap& pathmap() const { return m_pathmap; }
  int retrysubjob() const { return m_retrysubjob; }
  void retrysubjob(int v) { m_retrysubjob = v; }
  int retrywork() const { return m_retrywork; }
  void retrywork(int v) { m_retrywork = v; }
  const ZtString& omithosts() const { return m_omithosts; }
  void omithosts(const ZtString& v) { m_omithosts = v; }
  void omithosts(const char* p, int n) { m_omithosts.copy(p, n); }
  const ZtString& omitgroups() const { return m_omitgroups; }
  void omitgroups(const ZtString& v) { m_omitgroups = v; }
  void omitgroups(const char* p, int n) { m_omitgroups.copy(p, n); }
  const ZtString& dependency() const { return m_dependency; }
  void dependency(const ZtString& v) { m_dependency = v; }
  void dependency(const char* p, int n) { m_dependency.copy(p, n); }
  const ZtTime& deadline() const { return m_deadline; }
  void deadline(const ZtTime& v) { m_deadline = v; }
  const ZtString& mailaddress() const { return m_mailaddress; }
  void mailaddress(const ZtString& v) { m_mailaddress = v; }
  void mailaddress(const char* p, int n) { m_mailaddress.copy(p, n); }
  const ZtString& notes() const { return m_notes; }
  void notes(const ZtString& v) { m_notes = v; }
  void notes(const char* p, int n) { m_notes.copy(p, n); }
  const ZtString& prototypepath() const { return m_prototypepath; }
  void prototypepath(const ZtString& v) { m_prototypepath = v; }
  void prototypepath(const char* p, int n) { m_prototypepath.copy(p, n); }
  ZtAddress sourcehost() const { return m_sourcehost; }
  void sourcehost(const ZtAddress& v) { m_sourcehost = v; }
  int immediatecpus() const { return m_immediatecpus; }
  void immediatecpus(int v) { m_immediatecpus = v; }
  const ZtStatus& maskstatus() const { return m_maskstatus; }
  void maskstatus(const ZtStatus& v) { m_maskstatus = v; }
  const ZtTime& eta() const { return m_eta; }
  void eta(const ZtTime& v) { m_eta = v; }
  const ZtString& range() const { return m_range; }
  void range(const ZtString& v) { m_range = v; }
  void range(const char* p, int n) { m_range.copy(p, n); }
  int agenda_timeout() const { return m_agenda_timeout; }
  void agenda_timeout(int v) { m_agenda_timeout = v; }
  int auto_migrate_count() const { return m_auto_migrate_count; }
  void auto_migrate_count(int v) { m_auto_migrate_count = v; }
  int retrywork_delay() const { return m_retrywork_delay; }
  void retrywork_delay(int v) { m_retrywork_delay = v; }
  ZtWorkList& p_agenda() { return m_p_agenda; }
  const ZtWorkList& p_agenda() const { return m_p_agenda; }
  int p_agenda_priority() const { return m_p_agenda_priority; }
  void p_agenda_priority(int v) { m_p_agenda_priority = v; }
  int p_agenda_cpus() const { return m_p_agenda_cpus; }
  void p_agenda_cpus(int v) { m_p_agenda_cpus = v; }
  const ZtString& prod_show() const { return m_prod_show; }
  void prod_show(const ZtString& v) { m_prod_show = v; }
  void prod_show(const char* p, int n) { m_prod_show.copy(p, n); }
  const ZtString& prod_shot() const { return m_prod_shot; }
  void prod_shot(const ZtString& v) { m_prod_shot = v; }
  void prod_shot(const char* p, int n) { m_prod_shot.copy(p, n); }
  const ZtString& prod_seq() const { return m_prod_seq; }
  void prod_seq(const ZtString& v) { m_prod_seq = v; }
  void prod_seq(const char* p, int n) { m_prod_seq.copy(p, n); }
  const ZtString& prod_client() const { return m_prod_client; }
  void prod_client(const ZtString& v) { m_prod_client = v; }
  void prod_client(const char* p, int n) { m_prod_client.copy(p, n); }
  const ZtString& prod_dept() const { return m_prod_dept; }
  void prod_dept(const ZtString& v) { m_prod_dept = v; }
  void prod_dept(const char* p, int n) { m_prod_dept.copy(p, n); }
  const ZtString& prod_custom1() const { return m_prod_custom1; }
  void prod_custom1(const ZtString& v) { m_prod_custom1 = v; }
  void prod_custom1(const char* p, int n) { m_prod_custom1.copy(p, n); }
  const ZtString& prod_custom2() const { return m_prod_custom2; }
  void prod_custom2(const ZtString& v) { m_prod_custom2 = v; }
  void prod_custom2(const char* p, int n) { m_prod_custom2.copy(p, n); }
  const ZtString& prod_custom3() const { return m_prod_custom3; }
  void prod_custom3(const ZtString& v) { m_prod_custom3 = v; }
  void prod_custom3(const char* p, int n) { m_prod_custom3.copy(p, n); }
  const ZtString& prod_custom4() const { return m_prod_custom4; }
  void prod_custom4(const ZtString& v) { m_prod_custom4 = v; }
  void prod_custom4(const char* p, int n) { m_prod_custom4.copy(p, n); }
  const ZtString& prod_custom5() const { return m_prod_custom5; }
  void prod_custom5(const ZtString& v) { m_prod_custom5 = v; }
  void prod_custom5(const char* p, int n) { m_prod_custom5.copy(p, n); }
  const ZtString& preflights() const { return m_preflights; }
  void preflights(const ZtString& v) { m_preflights = v; }
  void preflights(const char* p, int n) { m_preflights.copy(p, n); }
  const ZtString& postflights() const { return m_postflights; }
  void postflights(const ZtString& v) { m_postflights = v; }
  void postflights(const char* p, int n) { m_postflights.copy(p, n); }
  const ZtString& agenda_preflights() const { return m_agenda_preflights; }
  void agenda_preflights(const ZtString& v) { m_agenda_preflights = v; }
  void agenda_preflights(const char* p, int n) { m_agenda_preflights.copy(p, n); }
  const ZtString& agenda_postflights() const { return m_agenda_postflights; }
  void agenda_postflights(const ZtString& v) { m_agenda_postflights = v; }
  void agenda_postflights(const char* p, int n) { m_agenda_postflights.copy(p, n); }

  // --- local fields
  int count() const { return m_count; }
  void count(int v) { m_count = v; }
  int watch() const { return m_watch; }
  void watch(int v) { m_watch = v; }
  int subjobswaiting() const { return m_subjobswaiting; }
  void subjobswaiting(int v) { m_subjobswaiting = v; }

  // --- flags
  // The names of the set flags (zt_job_flag_string); "0" when none is set.
  ZtString flagsstring() const;
  // Replaces all flags by those named in text (zt_job_flag_int).
  void flagsstring(const ZtString& text);

  // --- derived tests
  bool pending() const { return m_status.pending(); }
  bool waiting() const { return m_status.waiting(); }
  bool assigned() const { return m_status.assigned(); }
  bool none() const { return m_status.none(); }
  // The flag "grid" (0x4) with more than one instance.
  bool grid() const { return (m_flags & 0x4) != 0 && m_cpus > 1; }
  // The flag "elite" (0x200).
  bool elite() const { return (m_flags & 0x200) != 0; }
  // The reservation "host.processors" in reservations asks for more than
  // one processor.
  bool multiprocessor() const;
  // id modulo n, the remainder taking the sign of id; -1 when n is below 1.
  int sid(int n) const;

  // --- package
  // A new package (the caller owns it) expanded from the compact text in
  // data.
  ZtPackage* package() const;
  // Sets data to the compact text of p.
  void package(const ZtPackage& p);

  // The job's signature: cluster, priority, reservations, restrictions,
  // requirements, groups, hosts, flags, localorder, globalorder, watch,
  // omithosts, omitgroups and the deadline's seconds, concatenated without
  // separators (numbers in signed decimal).
  ZtString stub() const;

  // A copy whose password reads "****": what the dumps write.
  ZtPack* _maskedCopy() const override;

  ZT_PACK_FIELDS(ZtJob, ZtPack)

 private:
  // True when other is one of this job's child jobs, at any depth.
  bool holds(const ZtJob& other) const;
  void copyLists(const ZtJob& other);

  int m_id;
  int m_pid;
  int m_priority;
  int m_localorder;
  int m_globalorder;
  int m_pgrp;
  ZtString m_user;
  ZtString m_domain;
  ZtString m_password;
  ZtStatus m_status;
  ZtSubjobList m_subjobs;
  ZtString m_name;
  int m_cpus;
  int m_max_cpus;
  int m_todo;
  ZtString m_cluster;
  ZtJobList m_children;
  ZtWorkList m_agenda;
  ZtCallbackList m_callbacks;
  ZtString m_requirements;
  ZtString m_reservations;
  ZtString m_restrictions;
  ZtString m_groups;
  ZtString m_hosts;
  ZtString m_hostorder;
  ZtString m_data;
  ZtString m_queue;
  ZtString m_prototype;
  ZtString m_path;
  ZtString m_reason;
  ZtString m_logpath;
  ZtStatusTally m_cpustally;
  ZtStatusTally m_todotally;
  ZtTime m_timesubmit;
  ZtTime m_timestart;
  ZtTime m_timecomplete;
  int m_flags;
  ZtString m_label;
  ZtString m_account;
  ZtEnv m_env;
  ZtString m_kind;
  int m_serverid;
  ZtTime m_lastupdate;
  int m_timeout;
  ZtVariableList m_variables;
  ZtStatus m_agendastatus;
  ZtStatus m_subjobstatus;
  ZtPathMap m_pathmap;
  int m_retrysubjob;
  int m_retrywork;
  ZtString m_omithosts;
  ZtString m_omitgroups;
  ZtString m_dependency;
  ZtTime m_deadline;
  ZtString m_mailaddress;
  ZtString m_notes;
  ZtString m_prototypepath;
  ZtAddress m_sourcehost;
  int m_immediatecpus;
  ZtStatus m_maskstatus;
  ZtTime m_eta;
  ZtString m_range;
  int m_agenda_timeout;
  int m_auto_migrate_count;
  int m_retrywork_delay;
  ZtWorkList m_p_agenda;
  int m_p_agenda_priority;
  int m_p_agenda_cpus;
  ZtString m_prod_show;
  ZtString m_prod_shot;
  ZtString m_prod_seq;
  ZtString m_prod_client;
  ZtString m_prod_dept;
  ZtString m_prod_custom1;
  ZtString m_prod_custom2;
  ZtString m_prod_custom3;
  ZtString m_prod_custom4;
  ZtString m_prod_custom5;
  ZtString m_preflights;
  ZtString m_postflights;
  ZtString m_agenda_preflights;
  ZtString m_agenda_postflights;
  // Local: never encoded.
  int m_count;
  int m_watch;
  int m_subjobswaiting;
};

// Jobs under their labels (record type 116, XML "116": the number, not a
// word): the count under tag 1, then per entry in slot order the key under
// tag 10 and the job under tag 30; XML: "key" and "element" pairs.  Like
// every hash record it owns its jobs: clearing or destroying it deletes
// them.
ZT_RECORD_HASH(JobLabelHash, ZtJob)

#endif
