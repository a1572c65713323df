// A small libzt client: submits one job, waits for it to end, prints its
// status.
//
//   zt_submit_wait [--name NAME] [--every SECONDS] [--tries N]
//
// The supervisor is found as every libzt program finds it: ZT_SUPERVISOR
// (a host, or host:port), else the client configuration's supervisor
// hosts, else a discovery broadcast.  The job's status is asked every
// SECONDS (default 10), at most N times (default 360).
//
// Exit status: 0 when the job completed, 2 when it ended otherwise (failed,
// killed, ...), 1 when it could not be submitted or did not end in time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/ZtApi.h"
#include "api/ZtApiSubmit.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWork.h"
#include "utils/base/ZtString.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: zt_submit_wait [--name NAME] [--every SECONDS] [--tries N]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "example";
  int every = 10;
  int tries = 360;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return usage();
    if (std::strcmp(argv[i], "--name") == 0)
      name = argv[++i];
    else if (std::strcmp(argv[i], "--every") == 0)
      every = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--tries") == 0)
      tries = std::atoi(argv[++i]);
    else
      return usage();
  }

  // The job: a name and one work item, frame 1.  The job list owns both.
  ZtJobList jobs;
  ZtJob* job = new ZtJob;
  job->name(ZtString(name.c_str()));
  ZtWork* frame = new ZtWork;
  frame->name(ZtString("1"));
  job->agenda().push(frame);
  jobs.push(job);

  ZtJobList submitted;
  if (!ztsubmit(jobs, submitted) || submitted.length() == 0 || submitted.get(0) == nullptr) {
    std::fprintf(stderr, "submission failed: %s\n", zterror().value().value());
    return 1;
  }
  const int id = submitted.get(0)->id();
  std::printf("submitted job %d\n", id);
  std::fflush(stdout);

  for (int i = 0; i < tries; ++i) {
    if (i > 0) ztsleep(every);
    ZtQuery query;
    query.filters().push(ztfilterparam(ZtString("id"), ZtString(id)));
    ZtJobList found;
    if (!ztjobinfo(query, found) || found.length() == 0 || found.get(0) == nullptr) continue;
    const ZtStatus& status = found.get(0)->status();
    if (!status.done()) continue;
    std::printf("job %d: %s\n", id, status.value().value());
    return status.complete() ? 0 : 2;
  }
  std::fprintf(stderr, "job %d did not end in time\n", id);
  return 1;
}
