// What DRMAA makes of a farm job: the state of a job or of one task of a
// bulk job (drmaa_job_ps), and how it ended (drmaa_wait's status and
// resource usage), from the job record that the farm answers a query with.
#ifndef ZT_DRMAA_STATE_H
#define ZT_DRMAA_STATE_H

#include <string>
#include <vector>

class ZtJob;
class ZtWork;

namespace drmaa {

// The state of a task (a work item) from its status and its job's: the
// job's status and reason say why a waiting task waits (held by request,
// or for its dependency), and willRetry that a failed task runs again.
// A task that completed is done; one that failed (its command exited
// other than 0, was ended by a signal, or the farm ended it) has failed,
// as workflow tools take it; drmaa_wait tells which.
int taskState(int jobStatus, const std::string& jobReason, int taskStatus, bool willRetry);

// How a task's command ended, from its result ("exit=N seconds=S", with
// " signal=N" and " core" after a signal), as drmaa_wait reports it.
struct Ending {
  bool exited = false;   // exit status known
  int exitStatus = 0;
  bool signaled = false;
  int signal = 0;
  bool core = false;
  bool aborted = false;  // ended by the farm (killed, past its time limit, lost) or never ran
  double seconds = -1;   // its run time, when the result tells it
};
Ending endingOf(const std::string& result, int taskStatus);

// drmaa_wait's stat: the ending packed into an int, and back.
int packStat(const Ending& e);
Ending unpackStat(int stat);

// The signal's name, "SIGKILL"; "SIG" and the number for one without.
std::string signalName(int signal);

// What the farm tells of a job or a task.
struct Seen {
  int state = 0;
  bool ended = false;  // done or failed: drmaa_wait returns
  Ending ending;
  std::string reason;  // the farm's reason (why it waits, why it failed)
  std::vector<std::string> usage;  // "name=value" resource usage
};
// task: the work item's name, empty for the whole job.  False when the
// job has no such item.
bool see(const ZtJob& job, const std::string& task, Seen& out);

}  // namespace drmaa

#endif
