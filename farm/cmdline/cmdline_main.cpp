// The execution module of the cmdline job type.  ztfarm starts it with
// ZTJOBID, ZTSUBID and ZT_SUPERVISOR set; it fetches its assignment, then
// lays the job's environment (its variables and working directory) over
// its own, then asks for work items one by one, runs the job's command for
// each (with /bin/sh, the item's frame variables and ZT_WORK_NAME in the
// environment) and reports the item complete (exit status 0) or failed,
// its result "exit=N seconds=S.SSS" (the command's exit status, -1 for one
// ended by a signal, and its run time; after a signal " signal=N", and
// " core" when it left a core).
// Nothing its commands start outlives it (see CommandGroup.h).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "CommandGroup.h"
#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "common/farm/ZtAssignment.h"
#include "common/farm/ZtItemLog.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "utils/net/ZtEnv.h"

namespace {

// The variables ztfarm gives the instance: who it is and where its
// supervisor and its worker are.  They stay as ztfarm set them, so that a job's
// environment cannot send the instance's own requests elsewhere.
bool ownVariable(const std::string& name) {
  return name == "ZTJOBID" || name == "ZTSUBID" || name == "ZTPGRPID" || name == "ZT_SUPERVISOR" ||
         name.rfind("ZT_WORKER_", 0) == 0;
}

// Lays the job's environment over this process's, whose environment every
// command inherits: each of its variables (the first of a name, as every
// lookup of the record takes it), then its working directory.  The item's
// frame variables, exported later for each item, win over the job's.
// False, with the reason in error, when the working directory cannot be
// entered: the commands are then not run anywhere else.
bool enterJobEnvironment(const ZtJob& job, std::string& error) {
  ZtEnv env = job.env();
  std::set<std::string> done;
  const int n = env.keys().length() < env.values().length() ? env.keys().length() : env.values().length();
  for (int i = 0; i < n; ++i) {
    const ZtString* key = env.keys().get(i);
    const ZtString* value = env.values().get(i);
    if (!key || !value) continue;
    const std::string name(key->value(), static_cast<size_t>(key->length()));
    // A name the process environment cannot hold as it is.
    if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos) continue;
    if (ownVariable(name) || !done.insert(name).second) continue;
    ZtEnv::setEnv(*key, *value);
  }
  const ZtString& cwd = env.cwd();
  if (cwd.length() > 0 && chdir(cwd.value()) != 0) {
    error = std::string("cannot enter the job's working directory ") + cwd.value() + ": " + strerror(errno);
    return false;
  }
  return true;
}

int numberIn(const char* name) {
  const char* v = getenv(name);
  return v ? atoi(v) : -1;
}

}  // namespace

int main() {
  commandGroupsInstall();
  const int jobid = numberIn("ZTJOBID");
  const int subid = numberIn("ZTSUBID");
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
    request.content(std::make_unique<ZtJobId>(jobid, subid));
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
  const ZtString cmd(zt_job_command(assignment->job()));
  std::string refused;
  if (!enterJobEnvironment(assignment->job(), refused))
    std::fprintf(stderr, "ztfarm-cmdline: %s\n", refused.c_str());

  for (;;) {
    ZtWork work;
    if (!ztrequestwork(work)) break;
    if (work.status().failed()) continue;  // its preflight failed
    if (!work.status().running()) break;   // done, or told to stop
    setenv("ZT_WORK_NAME", work.name().value(), 1);
    int rc = 0;
    if (!refused.empty()) {
      std::fprintf(stderr, "ztfarm-cmdline: item %s not run: %s\n", work.name().value(), refused.c_str());
      rc = 1;
    } else if (cmd.length() > 0) {
      const auto start = std::chrono::steady_clock::now();
      int waitStatus = -1;
      rc = ztsystemstatus(cmd, waitStatus);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      char result[96];
      const int n = std::snprintf(result, sizeof result, "exit=%d seconds=%.3f", rc, seconds);
      // Ended by a signal: which, and whether it left a core.
      if (waitStatus != -1 && WIFSIGNALED(waitStatus))
        std::snprintf(result + n, sizeof result - n, " signal=%d%s", WTERMSIG(waitStatus),
                      WCOREDUMP(waitStatus) ? " core" : "");
      work.result(ZtString(result));
    }
    std::fflush(nullptr);
    work.status(ZtStatus(rc == 0 ? ZT_STATUS_COMPLETE : ZT_STATUS_FAILED));
    if (!ztreportwork(work)) break;
  }
  _zt_set_assign(nullptr);
  commandGroupsEnd();
  return 0;
}
