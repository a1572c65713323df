/*
 * Runs the job-process side of the API: obtaining the assignment that describes this job instance,
 * handing out its work items and reporting on them and on the instance. The assignment is held in
 * zt_api_assignment. _zt_init_assign sets it from the local worker, _zt_set_assign sets it
 * directly, and _zt_set_job builds it from a file for development; the id and object getters read
 * it and write an error line while it is unset. When zt_dev_env is set, work comes from the
 * assignment's agenda by position and reports only write debug lines. Otherwise ztrequestwork and
 * ztreportwork talk to the sub-supervisor and ztreportjob talks to the local worker, each retrying
 * with pauses. Work reports carry a sequence number kept in _zt_seq under the work id, and each
 * report raises it by 3.
 */
#include "api/ZtApiJob.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtApiExchange.h"
#include "api/ZtApiLines.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtAssignment.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "utils/net/ZtEnv.h"
#include "utils/text/ZtRange.h"

// Process-wide state of the job process.
ZtAssignment* zt_api_assignment = nullptr;
// Set by _zt_set_job, or by _zt_set_assign from the assignment's develop flag; it sends work
// requests and job and work reports down their local, networkless paths.
bool zt_dev_env = false;
// The next agenda index served in development; _zt_set_job resets it to 0 and each served item
// advances it.
int zt_work_pos = 0;

namespace {

// Only kept: nothing reads them.
int g_jobid = 0;
int g_subid = 0;

constexpr int kStatusComplete = 16;
constexpr int kStatusFailed = 32;
constexpr int kStatusPending = 320;
constexpr int kStatusRunning = 336;
// With 5 to 10 seconds paused per round, 1440 rounds wait about 2 to 4 hours at most, less when
// rounds skip their pause.
constexpr int kRounds = 1440;            // assignment fetch, work report
constexpr int kWorkRequestRetries = 1440;
constexpr int kReportJobAttempts = 64;
constexpr int kMigratePause = 20;
// A bit of the job's flags, tested only after a failed work item has been reported.
constexpr int kMigrateOnFrameRetry = 0x10000;

// Assignments this library made.  Once one is replaced it stays here, so
// that the job and instance records handed out of it stay valid (and stay
// reachable) for the life of the process.
void keepAssignment(ZtAssignment* assignment) {
  // The vector is allocated and never freed, so it and the assignments in it are never deleted.
  static std::vector<ZtAssignment*>* kept = new std::vector<ZtAssignment*>;
  kept->push_back(assignment);
}

// The job whose checks run: the assignment's, or none.
const ZtJob& assignmentJob() {
  // A default job, so the flight checks still get a job when no assignment is set.
  static const ZtJob none;
  return zt_api_assignment != nullptr ? zt_api_assignment->job() : none;
}

const ZtWorkList* assignmentAgenda() {
  // Null when there is no assignment, which the development path treats as an empty agenda.
  return zt_api_assignment != nullptr ? &zt_api_assignment->job().agenda() : nullptr;
}

// A pause of 5 to 10 seconds from a generator seeded with the time.
int roundPause() {
  srand(static_cast<unsigned>(time(nullptr)));
  return 5 + rand() % 6;
}

void sleepingLine(int seconds) {
  zt_api_debug_line(zt_api_text("WARNING: sleeping [", seconds, "] seconds before retry."));
}

void noAssignmentLine() { zt_api_stream_line(stderr, ZtString("ERROR: couldn't obtain assignment")); }

// The frame variables of one work item: start, end and step of its name's
// frame pattern, plain and padded to the width in ZT_FRAME_PADDING.
void exportFrame(const ZtString& name) {
  // Each value starts at 1 before patternsplit reads the work item's name.
  int start = 1, end = 1, step = 1;
  ZtRange::patternsplit(name, start, end, step);
  // The width is read from the environment and written back at the end, so ZT_FRAME_PADDING ends
  // up holding its integer form.
  const int width = ZtEnv::valueEnv(ZtString("ZT_FRAME_PADDING")).integervalue();
  ZtEnv::setEnv(ZtString("ZT_FRAME_NUMBER"), ZtString(start));
  ZtEnv::setEnv(ZtString("ZT_FRAME_START"), ZtString(start));
  ZtEnv::setEnv(ZtString("ZT_FRAME_END"), ZtString(end));
  ZtEnv::setEnv(ZtString("ZT_FRAME_STEP"), ZtString(step));
  ZtEnv::setEnv(ZtString("ZT_FRAME_RANGE"), name);
  ZtEnv::setEnv(ZtString("ZT_FRAME_PADDING"), ZtString(width));
  ZtEnv::setEnv(ZtString("ZT_PADDED_FRAME_NUMBER"), ZtString::padded_int(start, width));
  ZtEnv::setEnv(ZtString("ZT_PADDED_FRAME_START"), ZtString::padded_int(start, width));
  ZtEnv::setEnv(ZtString("ZT_PADDED_FRAME_END"), ZtString::padded_int(end, width));
  ZtEnv::setEnv(ZtString("ZT_PADDED_FRAME_STEP"), ZtString::padded_int(step, width));
}

// Hands out the agenda's items in order, each marked running; once the position passes the
// agenda's end it marks work complete. It always answers 1.
unsigned char requestDevelopmentWork(ZtWork& work) {
  const ZtString asking("dev - requesting work.");
  zt_api_debug_line(asking);
  zt_api_stream_line(stderr, asking);
  const ZtWorkList* agenda = assignmentAgenda();
  if (agenda != nullptr && zt_work_pos < agenda->length()) {
    const ZtWork* item = agenda->get(zt_work_pos);
    // A null slot leaves work as it was, yet it is still marked running and the position still
    // advances.
    if (item != nullptr) work.copy(*item);
    const ZtString got = zt_api_text("got work: ", work.name());
    zt_api_debug_line(got);
    zt_api_stream_line(stderr, got);
    work.status(ZtStatus(kStatusRunning));
    ++zt_work_pos;
  } else {
    zt_api_debug_line(ZtString("dev - complete notification - job done."));
    work.status(ZtStatus(kStatusComplete));
  }
  return 1;
}

// An item to process: frame variables, agenda preflights, the report that
// it started, the "got work:" line, a retry's delay, the worker told.
// False when a preflight failed (work then holds the item's name, failed).
bool startWork(ZtClient& client, ZtWork& item, ZtWork& work) {
  exportFrame(item.name());
  // Agenda preflights run before anything is reported; a nonzero result skips the item without
  // telling the supervisor.
  int rc = _zt_run_flight_checks(assignmentJob(), ZT_FLIGHT_CHECK_AGENDA_PRE);
  if (rc != 0) {
    zt_api_debug_line(zt_api_text("ERROR: agenda preflights returned error(", rc,
                                  "). Skipping the processing of agenda item[", item.pid(), ":",
                                  item.name(), "]"));
    work.name(item.name());
    work.status(ZtStatus(kStatusFailed));
    return false;
  }

  // The sequence advances by 3 and is stored under the work id; ztreportwork continues from it, so
  // a sequence of 10 is sent as 13 here and the later report sends 16.
  item.seq(item.seq() + 3);
  _zt_seq.set(item.seq(), item.workid());
  // The report is silent and applies no rules, so its outcome is not checked; the sub-supervisor
  // exchange retries up to kWorkRequestRetries times.
  ZtApiCall report(ZT_MSG_REPORT_WORK, ZT_API_SILENT, 0);
  report.peer = ZT_API_SUB_SUPERVISOR;
  report.retries = kWorkRequestRetries;
  report.timeout = false;
  report.content = &item;
  ZtMessage reply;
  zt_api_exchange(client, report, reply);

  const ZtString got =
      zt_api_text("got work: ", item.pid(), ":", item.name(), " - ", item.status().value());
  zt_api_debug_line(got);
  zt_api_stream_line(stderr, got);

  // A count of 1 or more marks an automatic retry; its retry delay is spent before the worker is
  // told.
  if (item.count() >= 1) {
    zt_api_debug_line(
        zt_api_text("work[", item.pid(), ":", item.name(), "] auto-retry[", item.count(), "]"));
    if (item.retrydelay() > 0) {
      zt_api_debug_line(zt_api_text("sleeping for retrydelay[", item.retrydelay(), "] seconds"));
      ZtClient::pauseFor(item.retrydelay());
    }
  }

  const ZtString host = zt_api_local_worker(client.config());
  zt_api_debug_line(zt_api_text("INFO: informing worker[", host, "]"));
  ZtMessage workerReply;
  // The same call and content are aimed at the local worker for a second report.
  report.peer = ZT_API_WORKER;
  report.host = host;
  zt_api_exchange(client, report, workerReply);
  return true;
}

}  // namespace

// --- the assignment

void _zt_init_assign() {
  ZtClient client;
  ZtEnv env;
  env.setToEnv();
  // The job and instance ids come from ZTJOBID and ZTSUBID in the process environment.
  const int jobid = env.value(ZtString("ZTJOBID")).integervalue();
  const int subid = env.value(ZtString("ZTSUBID")).integervalue();
  zt_api_stream_line(stdout, zt_api_text("getting job details for: ", jobid, ".", subid));

  ZtJobId id(jobid, subid);
  ZtApiCall call(ZT_MSG_JOB_INFO, ZT_API_SILENT, 0);
  call.peer = ZT_API_LOCAL_WORKER;
  call.content = &id;

  ZtMessage reply;
  bool answered = false;
  // A round stops the loop only on an answered reply that is not an error; an error reply always
  // pauses, while a failed exchange pauses only if the client was not rejected.
  for (int round = 0; round < kRounds; ++round) {
    const int pause = roundPause();
    answered = zt_api_exchange(client, call, reply) != 0;
    if (answered && reply.tag() != ZT_MSG_ERROR) break;
    if (answered) {
      zt_api_debug_line(zt_api_text("WARNING: init assign api request attempt[", round,
                                    "] failed (worker down?); resending."));
      sleepingLine(pause);
      ZtClient::pauseFor(pause);
    } else {
      zt_api_debug_line(
          zt_api_text("WARNING: init assign api request attempt[", round, "] failed; resending."));
      if (!client.rejected()) {
        sleepingLine(pause);
        ZtClient::pauseFor(pause);
      }
    }
  }
  if (!answered)
    zt_api_stream_line(stderr,
                       ZtString("ERROR: unable to contact worker... recommending immediate shutdown."));

  // The reply is released before the assignment is kept, so that the record zt_api_assignment
  // points at is no longer held by the reply.
  ZtAssignment* assignment = reply.contentAs<ZtAssignment>(ZtContentLabel::Ignored);
  if (answered && reply.tag() != ZT_MSG_ERROR && assignment != nullptr) {
    reply.release();
    keepAssignment(assignment);
    zt_api_assignment = assignment;
  } else {
    // Any failure clears the assignment, so the later getters write their error line and return 0
    // or null.
    zt_api_assignment = nullptr;
  }
}

// A null assignment leaves zt_dev_env as it was.
void _zt_set_assign(ZtAssignment* assignment) {
  zt_api_assignment = assignment;
  if (assignment != nullptr) zt_dev_env = assignment->develop() != 0;
}

void _zt_set_job(const ZtString& file) {
  zt_api_stream_line(stdout, zt_api_text("loading development environment. using file: ", file));
  zt_work_pos = 0;
  ZtAssignment* assignment = new ZtAssignment;
  keepAssignment(assignment);
  zt_api_assignment = assignment;

  ZtJob& job = assignment->job();
  ztrecoverjob(file, job, 0);
  job.id(0);
  job.subjobstatus(ZtStatus(kStatusPending));
  ZtSubjob& subjob = assignment->subjob();
  subjob.pid(0);
  subjob.id(0);
  subjob.status(ZtStatus(kStatusPending));
  ZtWorkList& agenda = job.agenda();
  for (int i = 0; i < agenda.length(); ++i)
    if (agenda.get(i) != nullptr) agenda.get(i)->status(ZtStatus(kStatusPending));
  job.todo(agenda.length());
  zt_dev_env = true;
}

void _zt_set_jobid(int jobid, int subid) {
  g_jobid = jobid;
  g_subid = subid;
}

// Without an assignment it writes the error line and answers 0.
int ztjobid() {
  if (zt_api_assignment == nullptr) {
    noAssignmentLine();
    return 0;
  }
  return zt_api_assignment->job().id();
}

int ztsubid() {
  if (zt_api_assignment == nullptr) {
    noAssignmentLine();
    return 0;
  }
  return zt_api_assignment->subjob().id();
}

ZtJob* ztjobobj() {
  if (zt_api_assignment == nullptr) {
    noAssignmentLine();
    return nullptr;
  }
  return &zt_api_assignment->job();
}

ZtSubjob* ztsubjobobj() {
  if (zt_api_assignment == nullptr) {
    noAssignmentLine();
    return nullptr;
  }
  return &zt_api_assignment->subjob();
}

// --- work

unsigned char ztrequestwork(ZtWork& work) {
  // The development path comes first and opens no connection.
  if (zt_dev_env) return requestDevelopmentWork(work);

  ZtClient client;
  const int jobid = ztjobid();
  const int subid = ztsubid();
  ZtJobId id(jobid, subid);
  const ZtString asking = zt_api_text("requesting work for: ", jobid, ".", subid);
  zt_api_debug_line(asking);
  zt_api_stream_line(stderr, asking);

  ZtApiCall call(ZT_MSG_REQUEST_WORK, ZT_API_SILENT, 0);
  call.peer = ZT_API_SUB_SUPERVISOR;
  call.retries = kWorkRequestRetries;
  call.timeout = false;
  call.content = &id;
  ZtMessage reply;
  // Each failure marks work complete and answers 0, so a caller looping until complete stops.
  if (!zt_api_exchange(client, call, reply)) {
    zt_api_debug_line(ZtString(
        "ERROR: ztrequestwork(): unable to contact supe... recommending immediate shutdown to "
        "the caller."));
    work.status(ZtStatus(kStatusComplete));
    return 0;
  }
  if (reply.content() == nullptr) {
    zt_api_debug_line(ZtString("ERROR: work request malformed"));
    work.status(ZtStatus(kStatusComplete));
    return 0;
  }
  ZtWork* received = reply.contentAs<ZtWork>();
  if (received == nullptr) {
    zt_api_debug_line(ZtString("ERROR: supe returned incorrect data"));
    work.status(ZtStatus(kStatusComplete));
    return 0;
  }

  ZtWork& item = *received;
  // A complete or preempt item is copied into work unchanged and answers 1; the caller learns
  // which one from work's status.
  if (item.complete()) {
    zt_api_debug_line(zt_api_text("complete notification - job done: ", item.pid()));
  } else if (item.pending()) {
    zt_api_debug_line(zt_api_text("preempt order received - job should exit: ", item.pid()));
  } else if (!startWork(client, item, work)) {
    return 1;
  }
  work.copy(item);
  return 1;
}

unsigned char ztreportwork(ZtWork& work) {
  // Set before the postflights run, so it holds the caller's status and not a failed status that a
  // postflight may set afterwards.
  ZtEnv::setEnv(ZtString("ZT_FRAME_STATUS"), work.status().value());
  // Postflights run only for a status counted as done, in development too.
  if (work.status().done()) {
    int rc = _zt_run_flight_checks(assignmentJob(), ZT_FLIGHT_CHECK_AGENDA_POST);
    if (rc != 0) {
      zt_api_debug_line(zt_api_text("ERROR: agenda postflights returned error(", rc,
                                    ") for agenda item[", work.pid(), ":", work.name(),
                                    "]-- setting its status to \"failed\""));
      work.status(ZtStatus(kStatusFailed));
    }
  }
  if (zt_dev_env) {
    zt_api_debug_line(zt_api_text("dev - reporting status on work: ", work.name(), " - ",
                                  work.status().value()));
    if (!work.complete())
      zt_api_debug_line(ZtString("WARNING: work not set to complete.  Is this ok?"));
    return 1;
  }

  ZtClient client;
  // Negative ids are filled in from the assignment.
  if (work.pid() < 0) work.pid(ztjobid());
  if (work.subid() < 0) work.subid(ztsubid());
  const ZtString key = work.workid();
  // The stored sequence plus 3, for example 13 stored gives 16 sent and stored.
  const int seq = _zt_seq.get(key) + 3;
  work.seq(seq);
  _zt_seq.set(seq, key);
  zt_api_debug_line(zt_api_text("reporting status on work for: ", work.pid(), ".", work.subid(),
                                " ", work.name(), " - ", work.status().value()));
  work.host(ztthishostname());

  ZtApiCall call(ZT_MSG_REPORT_WORK, ZT_API_SILENT, 0);
  call.peer = ZT_API_SUB_SUPERVISOR;
  call.timeout = false;
  call.content = &work;
  for (int round = 0; round < kRounds; ++round) {
    const int pause = roundPause();
    ZtMessage reply;
    const bool answered = zt_api_exchange(client, call, reply) != 0;
    if (answered && reply.tag() != ZT_MSG_ERROR) {
      if (work.failed()) {
        const ZtJob* job = ztjobobj();
        // With the bit set, a failed item is followed by a pause of kMigratePause seconds before
        // returning.
        if (job != nullptr && (job->flags() & kMigrateOnFrameRetry) != 0) {
          zt_api_debug_line(zt_api_text(
              "INFO: work failed, and 'migrate_on_frame_retry' is set-- ", "pausing for up to ",
              kMigratePause, " seconds without doing any processing for this job instance..."));
          ZtClient::pauseFor(kMigratePause);
        }
      }
      return 1;
    }
    if (answered) {
      zt_api_debug_line(zt_api_text("WARNING: work report attempt[", round,
                                    "] failed (supervisor down?); resending."));
      sleepingLine(pause);
      ZtClient::pauseFor(pause);
    } else {
      zt_api_debug_line(
          zt_api_text("WARNING: work report attempt[", round, "] failed; resending."));
      if (!client.rejected()) {
        sleepingLine(pause);
        ZtClient::pauseFor(pause);
      }
    }
  }
  zt_api_debug_line(zt_api_text("ERROR unable to report on work: ", work.pid(), ".", work.subid(),
                                " - ", work.status().value()));
  return 0;
}

// --- the instance

unsigned char ztreportjob(ZtSubjob& subjob) {
  // Without an assignment it answers 0, even in development.
  if (zt_api_assignment == nullptr) {
    zt_api_debug_line(ZtString("unable to report job...  assignment not available."));
    return 0;
  }
  if (zt_dev_env) {
    zt_api_debug_line(zt_api_text("dev - reporting status on job: ", subjob.status().value()));
    return 1;
  }

  ZtClient client;
  // The report is a copy, so the caller's subjob keeps its own ids and host.
  ZtSubjob report(subjob);
  report.pid(zt_api_assignment->job().id());
  report.id(zt_api_assignment->subjob().id());
  report.host(zt_api_assignment->host());
  ZtApiCall call(ZT_MSG_REPORT_JOB, ZT_API_SILENT, 0);
  call.peer = ZT_API_LOCAL_WORKER;
  call.content = &report;

  // The pause starts at 1 to 5 seconds and doubles while it is under 600. A start of 3 grows to
  // 384, then 768, and stays there for the rest of the 64 attempts.
  int pause = 1 + rand() % 5;
  for (int attempt = 0; attempt < kReportJobAttempts; ++attempt) {
    ZtMessage reply;
    if (zt_api_exchange(client, call, reply)) {
      const int tag = reply.tag();
      // A shutdown order ends the process with status 1 and does not return.
      if (tag == ZT_MSG_SHUTDOWN_ORDER) {
        zt_api_debug_line(ZtString("received order to shutdown."));
        exit(1);
      }
      if (tag == ZT_MSG_ACK) {
        zt_api_debug_line(ZtString("received confirmation from worker."));
        return 1;
      }
      if (tag == ZT_MSG_ERROR)
        zt_api_debug_line(ZtString("WARNING: worker reports a general problem... will retry again."));
      // The sleeping line is written only for answered replies, but every attempt pauses, a failed
      // exchange included.
      sleepingLine(pause);
    }
    ZtClient::pauseFor(pause);
    if (pause < 600) pause *= 2;
  }
  zt_api_debug_line(ZtString("the worker seems dead...  I'm exiting now. "));
  // When all attempts are used up, the process exits instead of returning.
  exit(1);
}

// Builds a subjob that carries only the status; the ids and host are filled in from the assignment
// by the call below.
unsigned char ztreportjob(const ZtStatus& status) {
  ZtSubjob subjob;
  subjob.status(status);
  return ztreportjob(subjob);
}
