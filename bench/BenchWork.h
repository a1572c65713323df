#ifndef BENCH_WORK_H
#define BENCH_WORK_H

// The work item the benchmarks put into their jobs: every field that a
// finished frame reports is set, so its encoding is as long as a real one.

#include "common/job/ZtJob.h"
#include "utils/base/ZtString.h"

namespace bench {

inline ZtString numbered(const char* prefix, int n) {
  ZtString s(prefix);
  s += n;
  return s;
}

inline ZtWork* work(int job, int i) {
  ZtWork* w = new ZtWork;
  w->name(numbered("frame_", i + 1));
  w->subid(i % 4);
  w->host(ZtString("node17"));
  w->status(ZtStatus(ZtString("complete")));
  w->address(ZtAddress(ZtString("10.0.0.17")));
  w->pid(job);
  w->data(ZtString("-f 1001"));
  w->id(i);
  w->result(ZtString("ok"));
  w->retry(1);
  w->retrydelay(30);
  w->percent(100);
  w->lastupdate(ZtTime(789000000 + i));
  w->seq(3);
  w->timestart(ZtTime(788990000 + i));
  w->timecomplete(ZtTime(789000000 + i));
  w->macaddress(ZtMacAddress(ZtString("00:1A:2B:3C:4D:5E")));
  w->timecumulative(120);
  return w;
}

}  // namespace bench

#endif
