#ifndef ZT_JOB_GRAPH_H
#define ZT_JOB_GRAPH_H

#include "common/job/ZtJobLink.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtJobNode.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// Several jobs and the order between them, as one record (type 113, XML
// "job_graph"): nodes that each hold a job, links from the label of one
// job to the label of another, and graph-wide values that compile() gives
// to the jobs that leave those fields unset.  A client either sends the
// graph as it is or compiles it into a plain job list.
//
// Record form, in this order (tag, kind, XML name):
//   jobs 2 node list "job_list", links 1 link list "job_link_list",
//   priority 4 int, localorder 31 int "local_order", globalorder 32 int
//   "global_order", user 5, domain 38, name 8, cpus 12 int, cluster 9,
//   requirements 14, reservations 30, restrictions 34, groups 36, hosts 37,
//   queue 33 (strings), flags 26 int, account 28 string, pgrp 39 int.
// XML names not given are the field's name.  Every item is written, also
// when it holds its start value.
class ZtJobGraph : public ZtPack {
 public:
  // Empty lists, priority -1, pgrp -1, localorder, globalorder, cpus and
  // flags 0, empty texts.
  ZtJobGraph();
  ZtJobGraph(const ZtJobGraph& o);
  ZtJobGraph& operator=(const ZtJobGraph& o);
  ~ZtJobGraph() override;
  // Both lists are emptied and refilled with copies of o's links and nodes
  // in order; every graph-wide value takes o's.
  void copy(const ZtJobGraph& o);

  // The lists themselves, for changing.
  ZtJobNodeList& jobs() { return m_jobs; }
  const ZtJobNodeList& jobs() const { return m_jobs; }
  ZtJobLinkList& links() { return m_links; }
  const ZtJobLinkList& links() const { return m_links; }

  int priority() const { return m_priority; }
  void priority(int v) { m_priority = v; }
  int localorder() const { return m_localorder; }
  void localorder(int v) { m_localorder = v; }
  int globalorder() const { return m_globalorder; }
  void globalorder(int v) { m_globalorder = v; }
  int cpus() const { return m_cpus; }
  // 0 or less is stored as 1.
  void cpus(int v) { m_cpus = v > 0 ? v : 1; }
  int flags() const { return m_flags; }
  void flags(int v) { m_flags = v; }
  // The group id of the graph; carried only, compile() leaves it.
  int pgrp() const { return m_pgrp; }
  void pgrp(int v) { m_pgrp = v; }
  const ZtString& user() const { return m_user; }
  void user(const ZtString& v) { m_user = v; }
  void user(const char* p, int n) { m_user.copy(p, n); }
  const ZtString& domain() const { return m_domain; }
  void domain(const ZtString& v) { m_domain = v; }
  void domain(const char* p, int n) { m_domain.copy(p, n); }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& v) { m_name = v; }
  void name(const char* p, int n) { m_name.copy(p, n); }
  const ZtString& cluster() const { return m_cluster; }
  void cluster(const ZtString& v) { m_cluster = v; }
  void cluster(const char* p, int n) { m_cluster.copy(p, n); }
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
  const ZtString& queue() const { return m_queue; }
  void queue(const ZtString& v) { m_queue = v; }
  void queue(const char* p, int n) { m_queue.copy(p, n); }
  const ZtString& account() const { return m_account; }
  void account(const ZtString& v) { m_account = v; }
  void account(const char* p, int n) { m_account.copy(p, n); }

  // The names of the set flags (zt_job_flag_string); "0" when none is set.
  ZtString flagsstring() const;
  // Replaces all flags by those named in text (zt_job_flag_int).
  void flagsstring(const ZtString& text);

  // Appends a copy of every node's job to out, in node order, after what
  // out holds.  Each copy takes the graph-wide values for the fields it
  // leaves unset (priority, localorder and globalorder below 0; cpus 0 or
  // less; flags 0; empty texts).  A job at which links end gets as its
  // dependency "done-job-" and the start label of each such link, in link
  // order, joined by " and ", and its instance status blocked.  Labels are
  // compared byte for byte; when several jobs share a label the links
  // ending there go to the last of them.  Links need not name jobs of the
  // graph: one that ends at no job's label is passed over.  The graph is
  // not changed.  Time and memory grow linearly with jobs and links.
  // Returns 1.
  int compile(ZtJobList& out) const;

  ZT_RECORD(JobGraph)
  ZT_PACK_FIELDS(ZtJobGraph, ZtPack)

 private:
  ZtJobLinkList m_links;
  ZtJobNodeList m_jobs;
  ZtString m_cluster;
  int m_priority;
  int m_globalorder;
  int m_localorder;
  int m_flags;
  ZtString m_user;
  ZtString m_domain;
  ZtString m_name;
  ZtString m_queue;
  int m_cpus;
  int m_pgrp;
  ZtString m_account;
  ZtString m_groups;
  ZtString m_hosts;
  ZtString m_restrictions;
  ZtString m_requirements;
  ZtString m_reservations;
};

#endif
