// The execution module of the cmdline job type.  ztfarm starts it with
// ZTJOBID, ZTSUBID and ZT_SUPERVISOR set; it fetches its assignment, then
// asks for work items one by one, runs the job's command for each (with
// /bin/sh, the item's frame variables and ZT_WORK_NAME in the environment)
// and reports the item complete (exit status 0) or failed.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/farm/ZtAssignment.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "utils/config/ZtPackage.h"

namespace {

ZtString command(const ZtJob& job) {
  std::unique_ptr<ZtPackage> p(job.package());
  if (!p) return ZtString();
  for (int i = 0; i < p->length(); ++i) {
    const ZtPackage* child = p->get(i);
    if (child && child->name() == ZtString("cmdline")) return child->value();
  }
  return ZtString();
}

int number(const char* name) {
  const char* v = getenv(name);
  return v ? atoi(v) : -1;
}

}  // namespace

int main() {
  const int jobid = number("ZTJOBID");
  const int subid = number("ZTSUBID");
  if (jobid < 1 || subid < 0) {
    std::fprintf(stderr, "ztfarm-cmdline: ZTJOBID and ZTSUBID name no instance\n");
    return 1;
  }
  // The assignment comes from ztfarm, which is this host's worker too; a
  // busy ztfarm gets a few more chances.
  ZtAssignment* assignment = nullptr;
  for (int attempt = 0; attempt < 5 && !assignment; ++attempt) {
    if (attempt > 0) sleep(1);
    ZtClient client;
    ZtMessage request(ZT_MSG_JOB_INFO);
    request.content(new ZtJobId(jobid, subid));
    ZtMessage reply;
    if (client.converseSupervisor(request, reply) && reply.tag() == ZT_MSG_ACK) {
      assignment = dynamic_cast<ZtAssignment*>(reply.content());
      if (assignment) reply.release();
    }
  }
  if (!assignment) {
    std::fprintf(stderr, "ztfarm-cmdline: no assignment for %d.%d\n", jobid, subid);
    return 1;
  }
  std::unique_ptr<ZtAssignment> keep(assignment);
  _zt_set_assign(assignment);
  const ZtString cmd = command(assignment->job());

  for (;;) {
    ZtWork work;
    if (!ztrequestwork(work)) break;
    if (work.status().failed()) continue;  // its preflight failed
    if (!work.status().running()) break;   // done, or told to stop
    setenv("ZT_WORK_NAME", work.name().value(), 1);
    const int rc = cmd.length() > 0 ? ztsystem(cmd) : 0;
    std::fflush(nullptr);
    work.status(ZtStatus(rc == 0 ? ZT_STATUS_COMPLETE : ZT_STATUS_FAILED));
    if (!ztreportwork(work)) break;
  }
  _zt_set_assign(nullptr);
  return 0;
}
