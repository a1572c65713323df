#ifndef ZT_JOB_STATS_H
#define ZT_JOB_STATS_H

#include "common/values/ZtTime.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"

// The run statistics of one job instance on one host (record type 42, XML
// "job_stats"): which job and instance, when it started and ended, and the
// peak thread count, memory and swap observed.  It travels only inside the
// assignment and report records.
//
// Record form, in this order: job id (tag 1, int; XML "job_id"), instance
// (2, int; "sub_id"), peak threads (3, int; "threads"), start (4, time;
// "start"), end (5, time; "end"), peak memory (6, int; "max_memory"), peak
// swap (7, int; "max_swap"), host (8, string; "host").  The library stores,
// merges and prints the peaks; their units are the workers' own.
class ZtJobStats : public ZtPack {
 public:
  // Job and instance -1, everything else 0 or empty.
  ZtJobStats();
  ZtJobStats(const ZtJobStats& other);
  ZtJobStats& operator=(const ZtJobStats& other);
  ~ZtJobStats() override;
  // All eight fields; nothing of the record base's buffer.
  void copy(const ZtJobStats& other);

  ZT_RECORD(JobStats)

  int jobid() const { return m_jobid; }
  void jobid(int v) { m_jobid = v; }
  int subid() const { return m_subid; }
  void subid(int v) { m_subid = v; }
  int maxthreads() const { return m_maxthreads; }
  void maxthreads(int v) { m_maxthreads = v; }
  const ZtTime& start() const { return m_start; }
  void start(const ZtTime& t) { m_start = t; }
  const ZtTime& end() const { return m_end; }
  void end(const ZtTime& t) { m_end = t; }
  int maxmemory() const { return m_maxmemory; }
  void maxmemory(int v) { m_maxmemory = v; }
  int maxswap() const { return m_maxswap; }
  void maxswap(int v) { m_maxswap = v; }
  const ZtString& host() const { return m_host; }
  void host(const ZtString& h) { m_host = h; }

  // Raises each peak (threads, swap, memory) to other's when other's is
  // higher (signed comparison).  Ids, times and host stay.
  void tally(const ZtJobStats& other);

  // One line, the pieces separated by tabs and ended by a newline:
  //   <job>.<sub>  start: [<time text>] <secs>  end: [<time text>] <secs>
  //   time: [<duration text>] <elapsed>  host: <host>  thread: <n>
  //   mem: <n>  swap: <n>
  // Times are written with ZtTime::ascii (local time; "None" for 0) and
  // their seconds; the elapsed seconds are end minus start (wrapping in 32
  // bits), the duration text that of ZtTime::counter.
  ZtString data() const;

  ZT_PACK_FIELDS(ZtJobStats, ZtPack)

 private:
  int m_jobid;
  int m_subid;
  int m_maxthreads;
  ZtTime m_start;
  ZtTime m_end;
  int m_maxmemory;
  int m_maxswap;
  ZtString m_host;
};

#endif
