#include "common/job/ZtJobGraph.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/job/ZtStatus.h"
#include "common/settings/zt_flags.h"

// Tags, kinds and XML names are written to the wire: never renumber or
// rename them.  The nodes go first although their tag is higher; the tags
// shared with the job record are the job's, except pgrp (39 here, 3 in a
// job).
const ZtFieldTable<ZtJobGraph>& ZtJobGraph::fields() {
  static const ZtFieldTable<ZtJobGraph> t{
      {2, "job_list", &ZtJobGraph::m_jobs},
      {1, "job_link_list", &ZtJobGraph::m_links},
      {4, "priority", &ZtJobGraph::m_priority},
      {31, "local_order", &ZtJobGraph::m_localorder},
      {32, "global_order", &ZtJobGraph::m_globalorder},
      {5, "user", &ZtJobGraph::m_user},
      {38, "domain", &ZtJobGraph::m_domain},
      {8, "name", &ZtJobGraph::m_name},
      {12, "cpus", &ZtJobGraph::m_cpus},
      {9, "cluster", &ZtJobGraph::m_cluster},
      {14, "requirements", &ZtJobGraph::m_requirements},
      {30, "reservations", &ZtJobGraph::m_reservations},
      {34, "restrictions", &ZtJobGraph::m_restrictions},
      {36, "groups", &ZtJobGraph::m_groups},
      {37, "hosts", &ZtJobGraph::m_hosts},
      {33, "queue", &ZtJobGraph::m_queue},
      {26, "flags", &ZtJobGraph::m_flags},
      {28, "account", &ZtJobGraph::m_account},
      {39, "pgrp", &ZtJobGraph::m_pgrp},
  };
  return t;
}

ZtJobGraph::ZtJobGraph()
    : m_priority(-1), m_globalorder(0), m_localorder(0), m_flags(0), m_cpus(0), m_pgrp(-1) {}

ZtJobGraph::ZtJobGraph(const ZtJobGraph& o) : ZtJobGraph() { copy(o); }

ZtJobGraph& ZtJobGraph::operator=(const ZtJobGraph& o) {
  if (this != &o) {
    ZtPack::operator=(o);
    copy(o);
  }
  return *this;
}

ZtJobGraph::~ZtJobGraph() = default;

void ZtJobGraph::copy(const ZtJobGraph& o) { fields().copy(*this, o); }

ZtString ZtJobGraph::flagsstring() const { return zt_job_flag_string(m_flags); }

void ZtJobGraph::flagsstring(const ZtString& text) { m_flags = zt_job_flag_int(text); }

namespace {

// Labels as index keys: every byte counts.
std::string labelKey(const ZtString& label) {
  return std::string(label.value() ? label.value() : "", static_cast<size_t>(label.length()));
}

}  // namespace

int ZtJobGraph::compile(ZtJobList& out) const {
  // The index only points at jobs that out owns: it never deletes one,
  // also when two jobs share a label and the later one takes the entry.
  std::unordered_map<std::string, ZtJob*> byLabel;
  byLabel.reserve(static_cast<size_t>(m_jobs.length()));
  for (int i = 0; i < m_jobs.length(); ++i) {
    const ZtJobNode* node = m_jobs.get(i);
    if (!node) continue;
    std::unique_ptr<ZtJob> job(new ZtJob(node->job()));
    if (job->priority() < 0) job->priority(m_priority);
    if (job->cluster().length() == 0) job->cluster(m_cluster);
    if (job->name().length() == 0) job->name(m_name);
    if (job->localorder() < 0) job->localorder(m_localorder);
    if (job->globalorder() < 0) job->globalorder(m_globalorder);
    if (job->user().length() == 0) job->user(m_user);
    if (job->domain().length() == 0) job->domain(m_domain);
    if (job->cpus() <= 0) job->cpus(m_cpus);
    if (job->requirements().length() == 0) job->requirements(m_requirements);
    if (job->reservations().length() == 0) job->reservations(m_reservations);
    if (job->restrictions().length() == 0) job->restrictions(m_restrictions);
    if (job->groups().length() == 0) job->groups(m_groups);
    if (job->hosts().length() == 0) job->hosts(m_hosts);
    if (job->queue().length() == 0) job->queue(m_queue);
    if (job->flags() == 0) job->flags(m_flags);
    if (job->account().length() == 0) job->account(m_account);
    ZtJob* held = job.get();
    out.push(job.release());
    byLabel[labelKey(held->label())] = held;
  }

  // Links are read once, in order: each one that ends at a job's label
  // adds its text to that job's dependency.  Every node of a shared label
  // would collect the same texts for the same (last) job, so one pass
  // gives what a pass per node gives.
  struct Dependency {
    ZtJob* job;
    std::string text;
  };
  std::vector<Dependency> dependencies;
  std::unordered_map<ZtJob*, size_t> slot;
  for (int i = 0; i < m_links.length(); ++i) {
    const ZtJobLink* link = m_links.get(i);
    if (!link) continue;
    auto found = byLabel.find(labelKey(link->endlabel()));
    if (found == byLabel.end()) continue;
    auto placed = slot.emplace(found->second, dependencies.size());
    if (placed.second) dependencies.push_back({found->second, std::string()});
    std::string& text = dependencies[placed.first->second].text;
    if (!placed.second) text += " and ";
    text += "done-job-";
    text += labelKey(link->startlabel());
  }
  for (const Dependency& d : dependencies) {
    d.job->dependency(ZtString(d.text.data(), static_cast<int>(d.text.size())));
    d.job->subjobstatus(ZtStatus(ZT_STATUS_BLOCKED));
  }
  return 1;
}
