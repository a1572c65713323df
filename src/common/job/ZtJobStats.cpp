/*
 * Creates, copies, merges and prints the run statistics of one job instance. copy() moves all
 * eight fields through the field table. tally() folds another record's peaks into this one. data()
 * renders everything as one tab-separated text line, including the elapsed time worked out from
 * start and end.
 */
#include "common/job/ZtJobStats.h"

#include <cstdint>

ZtJobStats::ZtJobStats()
    : m_jobid(-1), m_subid(-1), m_maxthreads(0), m_maxmemory(0), m_maxswap(0) {}

// Delegating to the default constructor gives every field a value before copy() overwrites them.
ZtJobStats::ZtJobStats(const ZtJobStats& other) : ZtJobStats() { copy(other); }

ZtJobStats& ZtJobStats::operator=(const ZtJobStats& other) {
  copy(other);
  return *this;
}

ZtJobStats::~ZtJobStats() = default;

void ZtJobStats::copy(const ZtJobStats& other) { fields().copy(*this, other); }

// Tags and kinds are written to the wire: never renumber them.  The XML
// name of the thread peak has no "max_" prefix, unlike its neighbours.
const ZtFieldTable<ZtJobStats>& ZtJobStats::fields() {
  static const ZtFieldTable<ZtJobStats> t{
      {1, "job_id", &ZtJobStats::m_jobid},
      {2, "sub_id", &ZtJobStats::m_subid},
      {3, "threads", &ZtJobStats::m_maxthreads},
      {4, "start", &ZtJobStats::m_start},
      {5, "end", &ZtJobStats::m_end},
      {6, "max_memory", &ZtJobStats::m_maxmemory},
      {7, "max_swap", &ZtJobStats::m_maxswap},
      {8, "host", &ZtJobStats::m_host},
  };
  return t;
}

void ZtJobStats::tally(const ZtJobStats& other) {
  // The comparisons are signed, so a negative peak is replaced by any larger value, 0 included.
  if (m_maxthreads < other.m_maxthreads) m_maxthreads = other.m_maxthreads;
  if (m_maxswap < other.m_maxswap) m_maxswap = other.m_maxswap;
  if (m_maxmemory < other.m_maxmemory) m_maxmemory = other.m_maxmemory;
}

// Elapsed is end minus start taken in unsigned 32 bits and cast back to int. Start 100 and end 160
// give 60; start 160 and end 100 give -60.
ZtString ZtJobStats::data() const {
  // Times far apart must not overflow the difference.
  int elapsed = static_cast<int>(static_cast<uint32_t>(m_end.value()) -
                                 static_cast<uint32_t>(m_start.value()));
  ZtString s;
  // The subid is printed as a plain number, so a whole-job record shows as "1234.-1".
  s += m_jobid;
  s += '.';
  s += m_subid;
  s += "\tstart: [";
  s += m_start.ascii();
  s += "] ";
  s += m_start.value();
  s += "\tend: [";
  s += m_end.ascii();
  s += "] ";
  s += m_end.value();
  s += "\ttime: [";
  // Elapsed is wrapped in a ZtTime only to get its counter text.
  s += ZtTime(elapsed).counter();
  s += "] ";
  s += elapsed;
  s += "\thost: ";
  s += m_host;
  s += "\tthread: ";
  s += m_maxthreads;
  s += "\tmem: ";
  s += m_maxmemory;
  s += "\tswap: ";
  s += m_maxswap;
  s += '\n';
  return s;
}
