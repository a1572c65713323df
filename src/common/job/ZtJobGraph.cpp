#include "common/job/ZtJobGraph.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// The index of compile(): the last job of each label, found by the label's
// bytes.  It points at jobs (and at their own labels) that the output list
// owns and deletes none of them.  Open addressing with linear probing over
// a table at least twice the number of jobs: no allocation per entry.
class LabelIndex {
 public:
  struct Slot {
    const ZtString* label = nullptr;  // null: free
    size_t hash = 0;
    ZtJob* job = nullptr;
    size_t dependency = 0;  // 1 + the job's place in the dependency texts
  };

  explicit LabelIndex(size_t jobs) {
    size_t size = 16;
    while (size < 2 * jobs) size <<= 1;
    m_slots.resize(size);
    m_mask = size - 1;
  }

  // The slot of label: the one that holds it, or the free one where it
  // goes.
  Slot& find(const ZtString& label, size_t hash) {
    for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
      Slot& s = m_slots[i];
      if (!s.label || (s.hash == hash && same(*s.label, label))) return s;
    }
  }

  static size_t hashOf(const ZtString& label) {
    return std::hash<std::string_view>()(view(label));
  }
  static std::string_view view(const ZtString& label) {
    return std::string_view(label.value() ? label.value() : "",
                            static_cast<size_t>(label.length()));
  }

 private:
  // Every byte counts, NUL bytes included.
  static bool same(const ZtString& a, const ZtString& b) { return view(a) == view(b); }

  std::vector<Slot> m_slots;
  size_t m_mask;
};

}  // namespace

int ZtJobGraph::compile(ZtJobList& out) const {
  LabelIndex byLabel(static_cast<size_t>(m_jobs.length()));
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
    // A later job of an equal label takes the entry; the earlier one
    // stays in out as it is.
    const size_t hash = LabelIndex::hashOf(held->label());
    LabelIndex::Slot& slot = byLabel.find(held->label(), hash);
    slot.label = &held->label();
    slot.hash = hash;
    slot.job = held;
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
  for (int i = 0; i < m_links.length(); ++i) {
    const ZtJobLink* link = m_links.get(i);
    if (!link) continue;
    LabelIndex::Slot& slot =
        byLabel.find(link->endlabel(), LabelIndex::hashOf(link->endlabel()));
    if (!slot.label) continue;
    if (slot.dependency == 0) {
      dependencies.push_back({slot.job, std::string()});
      slot.dependency = dependencies.size();
    }
    std::string& text = dependencies[slot.dependency - 1].text;
    if (!text.empty()) text += " and ";
    text += "done-job-";
    text += LabelIndex::view(link->startlabel());
  }
  for (const Dependency& d : dependencies) {
    d.job->dependency(ZtString(d.text));
    d.job->subjobstatus(ZtStatus(ZT_STATUS_BLOCKED));
  }
  return 1;
}
