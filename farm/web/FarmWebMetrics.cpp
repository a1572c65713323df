// /metrics: the farm's counts in the Prometheus text form, or OpenMetrics
// when the scraper asks for it.  Labels take bounded values only: status
// words, tag names of the tag list, outcomes; never an id or a text a user
// wrote.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "Farm.h"
#include "common/job/ZtStatus.h"
#include "common/messaging/ZtMessageTags.h"
#include "web/FarmWeb.h"
#include "web/WebReply.h"

namespace {

// "%.15g" prints a whole value such as 3 as "3", and ".0" is appended to give "3.0"; values with a
// point, an exponent or "inf" are kept as printed.
std::string number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  std::string s = buf;
  if (s.find_first_of(".eE") == std::string::npos && s.find("inf") == std::string::npos) s += ".0";
  return s;
}

struct Writer {
  bool open;  // OpenMetrics: a counter's family drops "_total", and the text ends "# EOF"
  std::string out;

  void family(const std::string& name, const char* type, const char* help) {
    std::string shown = name;
    // In the Prometheus text form a counter's HELP and TYPE lines name the family with "_total",
    // the same name its samples carry; OpenMetrics names the family without it.
    if (!open && std::string(type) == "counter") shown += "_total";
    out += "# HELP " + shown + " " + help + "\n# TYPE " + shown + " " + type + "\n";
  }
  void sample(const std::string& name, const std::string& labels, double v) {
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += " " + number(v) + "\n";
  }
  void histogram(const std::string& name, const char* help, const FarmCounters::Histogram& h) {
    family(name, "histogram", help);
    std::uint64_t sum = 0;
    // Buckets are reported cumulatively: each le sample is the running sum of its bucket and all
    // below it, so bucket counts 2, 3 and 1 give le samples 2, 5 and 6.
    for (size_t i = 0; i < h.bounds.size(); ++i) {
      sum += h.buckets[i].load();
      sample(name + "_bucket", "le=\"" + number(h.bounds[i]) + "\"", static_cast<double>(sum));
    }
    const std::uint64_t count = h.count.load();
    // The +Inf bucket takes h.count rather than the running sum, so it also covers observations
    // past the last bound.
    sample(name + "_bucket", "le=\"+Inf\"", static_cast<double>(count));
    // The sum is kept in microseconds and reported in seconds: 2,500,000 gives 2.5.
    sample(name + "_sum", "", static_cast<double>(h.micros.load()) / 1e6);
    sample(name + "_count", "", static_cast<double>(count));
  }
};

}  // namespace

FarmWeb::Reply FarmWeb::metrics(bool openMetrics) {
  interest();
  // What the farm holds now, not as the last look saw it: a scrape just
  // after a job ended counts it ended.
  lookNow();
  const FarmCounters& c = m_farm.counters();
  Writer w{openMetrics, {}};
  w.out.reserve(16 * 1024);
  {
    // Both status maps are read while m_snapMutex is held, so the two gauges come from one
    // snapshot.
    std::unique_lock<std::mutex> lock(m_snapMutex);
    firstLook(lock);
    w.family("ztfarm_jobs", "gauge", "Jobs the farm holds, by status.");
    for (const auto& e : m_jobsByStatus) w.sample("ztfarm_jobs", "status=\"" + e.first + "\"", e.second);
    // By status word (two codes may share one).
    std::map<std::string, int> items;
    for (const auto& e : m_itemsByStatus) items[ZtStatus(e.first).value().str()] += e.second;
    w.family("ztfarm_items", "gauge", "Work items of the jobs the farm holds, by status.");
    // std::map keeps the status words sorted, so samples come out in the same order on every
    // scrape.
    for (const auto& e : items) w.sample("ztfarm_items", "status=\"" + e.first + "\"", e.second);
  }
  // Each entry becomes a family named without "_total" and one sample named with it. Values are
  // loaded one by one without the lock, so they need not agree exactly with the gauges above.
  const struct {
    const char* name;
    const char* help;
    const std::atomic<std::uint64_t>& value;
  } counters[] = {
      {"ztfarm_items_started", "Work items started.", c.itemsStarted},
      {"ztfarm_items_ended", "Work items ended (complete, failed or killed).", c.itemsEnded},
      {"ztfarm_items_retried", "Failed or killed work items that waited again.", c.itemsRetried},
      {"ztfarm_items_timed_out", "Work items that ran past their time limit.", c.itemsTimedOut},
  };
  for (const auto& k : counters) {
    w.family(k.name, "counter", k.help);
    w.sample(std::string(k.name) + "_total", "", static_cast<double>(k.value.load()));
  }
  w.histogram("ztfarm_item_run_seconds", "From a work item's start to its end.", c.itemRun);
  w.histogram("ztfarm_item_wait_seconds", "From a job's submission to the start of each of its items.", c.itemWait);
  w.histogram("ztfarm_store_commit_seconds", "One commit of a change of the farm's state.", c.storeCommit);
  w.histogram("ztfarm_slurm_poll_seconds", "One poll of Slurm for the state of the farm's jobs.", c.runnerPoll);
  w.family("ztfarm_requests", "counter", "Requests served, by tag and outcome.");
  for (const ZtMessageTagRow& row : kZtMessageTags) {
    // served and servedFailed are indexed by tag, so a tag outside [0, kTagSlots) is skipped here;
    // their slot kTagSlots is reported as "other" further down.
    if (row.tag < 0 || row.tag >= FarmCounters::kTagSlots) continue;
    const size_t slot = static_cast<size_t>(row.tag);
    const std::uint64_t ok = c.served[slot].load(), failed = c.servedFailed[slot].load();
    // A zero count is left out, so only tags and outcomes that occurred appear.
    if (ok) w.sample("ztfarm_requests_total", "tag=\"" + std::string(row.name) + "\",outcome=\"ok\"", static_cast<double>(ok));
    if (failed)
      w.sample("ztfarm_requests_total", "tag=\"" + std::string(row.name) + "\",outcome=\"error\"", static_cast<double>(failed));
  }
  // The extra slot's ok and failed counts are summed and reported together under the error
  // outcome.
  const std::uint64_t other = c.served[FarmCounters::kTagSlots].load() + c.servedFailed[FarmCounters::kTagSlots].load();
  if (other) w.sample("ztfarm_requests_total", "tag=\"other\",outcome=\"error\"", static_cast<double>(other));
  w.family("ztfarm_slots", "gauge", "Job processes the farm runs at once.");
  w.sample("ztfarm_slots", "", c.slots.load());
  w.family("ztfarm_slots_busy", "gauge", "Job processes running now.");
  w.sample("ztfarm_slots_busy", "", c.slotsBusy.load());
  // OpenMetrics text must end with this line; the plain text form has no end marker.
  if (openMetrics) w.out += "# EOF\n";
  Reply r;
  r.type = openMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                       : "text/plain; version=0.0.4; charset=utf-8";
  r.body = std::move(w.out);
  return r;
}
